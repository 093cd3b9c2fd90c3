// A growable, always terminated text owned by one object (log lines, XML and
// settings text built piece by piece). Used by one thread at a time.
#pragma once
#include <cstdint>

class CMyStream;

class CTextBuffer
{
public:
    CTextBuffer();                       // capacity 1024
    explicit CTextBuffer(int32_t capacity);
    ~CTextBuffer();
    CTextBuffer(const CTextBuffer&) = delete;
    CTextBuffer& operator=(const CTextBuffer&) = delete;

    const char* GetText() const { return m_text; }
    int32_t GetLength() const { return m_length; }
    int32_t GetCapacity() const { return m_capacity; }

    void Append(const char* text);
    void AppendText(const char* text) { Append(text); }
    void AppendInt(int32_t value);
    void AppendFloat(float value, int decimals);
    // The text, then "\r\n".
    void AppendLine(const char* text);
    // Replaces the text with the stream's whole content; false when it cannot be read.
    bool ReadFromStream(CMyStream* stream);
    // Writes the text without terminator; the bytes written.
    int32_t WriteToStream(CMyStream* stream) const;
    void Clear();
    void DropLastUnlessLineEnd();
    void Reserve(int32_t bytes);

private:
    // Makes room for n bytes (terminator included): a block of 3n/2 when too small.
    void Grow(int32_t n, bool keepText = true);

    char* m_text = nullptr;
    int32_t m_capacity = 0;
    int32_t m_length = 0;
};
