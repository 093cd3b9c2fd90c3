// MD5 digest (RFC 1321) of a file read through an open C file handle.
#pragma once
#include <cstdint>
#include <cstdio>

class CMD5
{
public:
    // The handle is not owned; the caller closes it.
    explicit CMD5(FILE* file);
    ~CMD5();
    CMD5(const CMD5&) = delete;
    CMD5& operator=(const CMD5&) = delete;

    // Reads the file to its end and computes the digest; false on a read error.
    bool Compute();
    // Digests bytes in memory (no file involved).
    void ComputeBytes(const void* data, size_t size);
    const uint8_t* GetDigest() const { return m_digest; }
    // 32 lower-case hex digits and a terminator.
    void GetDigestText(char* out) const;

private:
    void Transform(const uint8_t* block);
    void Reset();
    void Finish(const uint8_t* tail, size_t tailSize);

    FILE* m_file;
    uint8_t* m_buffer;
    uint64_t m_total = 0;
    uint32_t m_a = 0, m_b = 0, m_c = 0, m_d = 0;
    uint8_t m_digest[16] = {};
};

// out receives 32 lower-case hex digits and a terminator (33 bytes); when the file
// cannot be opened the 33 bytes are zeroed and the result is false.
bool GetFileMD5(const char* path, char* out);
