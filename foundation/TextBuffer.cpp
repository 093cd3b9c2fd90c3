/*
 * Keeps one growing character block whose text stays zero-terminated while m_length caches its
 * length. Appends measure the new piece, let Grow enlarge the block and copy to the end; numbers
 * are first formatted into a small local array. Stream reads replace the text, and stream writes
 * leave out the terminator.
 */
#include "foundation/TextBuffer.h"

#include <cstring>

#include "foundation/Stream.h"
#include "foundation/Text.h"

CTextBuffer::CTextBuffer() : CTextBuffer(1024)
{
}

CTextBuffer::CTextBuffer(int32_t capacity)
{
    // At least one byte, so the empty text's terminator fits even for a zero or negative request.
    m_capacity = capacity > 0 ? capacity : 1;
    m_text = new char[static_cast<size_t>(m_capacity)];
    m_text[0] = 0;
}

CTextBuffer::~CTextBuffer()
{
    delete[] m_text;
}

void CTextBuffer::Grow(int32_t n, bool keepText)
{
    if (m_capacity >= n)
        return;
    // The product is formed in 64 bits because n * 3 can exceed 32. Needing 1025 bytes gives a
    // block of 1537.
    const int32_t capacity = static_cast<int32_t>((static_cast<int64_t>(n) * 3) / 2);
    char* block = new char[static_cast<size_t>(capacity)];
    if (keepText)
        std::memcpy(block, m_text, static_cast<size_t>(m_length) + 1);
    else
    {
        block[0] = 0;
        m_length = 0;
    }
    delete[] m_text;
    m_text = block;
    m_capacity = capacity;
}

void CTextBuffer::Reserve(int32_t bytes)
{
    Grow(bytes);
}

void CTextBuffer::Append(const char* text)
{
    if (!text || !*text)
        return;
    const size_t n = std::strlen(text);
    // Growing may free the old block, so text must not point into this buffer.
    Grow(static_cast<int32_t>(m_length + n + 1));
    std::memcpy(m_text + m_length, text, n + 1);
    m_length += static_cast<int32_t>(n);
}

void CTextBuffer::AppendInt(int32_t value)
{
    char text[32];
    FormatInt(value, text, nullptr, 0, 31, false);
    Append(text);
}

void CTextBuffer::AppendFloat(float value, int decimals)
{
    char text[32];
    FormatValue(value, text, nullptr, decimals, 0, 31, false, true);
    Append(text);
}

void CTextBuffer::AppendLine(const char* text)
{
    Append(text);
    // Room for CR, LF and the terminator.
    Grow(m_length + 3);
    m_text[m_length++] = '\r';
    m_text[m_length++] = '\n';
    m_text[m_length] = 0;
}

void CTextBuffer::Clear()
{
    m_length = 0;
    m_text[0] = 0;
}

void CTextBuffer::DropLastUnlessLineEnd()
{
    if (m_length == 0)
        return;
    const char last = m_text[m_length - 1];
    if (last == '\n' || last == '\r')
        return;
    // Drops a trailing separator: "a,b," becomes "a,b".
    m_text[--m_length] = 0;
}

bool CTextBuffer::ReadFromStream(CMyStream* stream)
{
    Clear();
    if (!stream)
        return false;
    const int32_t size = stream->GetSize();
    // INT32_MAX is refused because size + 1 would overflow.
    if (size < 0 || size == INT32_MAX)
        return false;
    Grow(size + 1, false);
    CMyStreamReader reader(stream, 0);
    const bool ok = size == 0 || reader.Read(m_text, size);
    m_text[size] = 0;
    // A short read leaves zeros behind the bytes that came; the text ends at the first of them.
    m_length = ok ? size : static_cast<int32_t>(std::strlen(m_text));
    return ok;
}

int32_t CTextBuffer::WriteToStream(CMyStream* stream) const
{
    if (!stream || m_length == 0)
        return 0;
    CMyStreamWriter writer(stream);
    return writer.Write(m_text, m_length);
}
