/*
 * Computes MD5 digests of a file read through a C handle or of bytes in memory, and turns them
 * into hex text. Both entry points start with Reset, feed whole 64-byte blocks to Transform in
 * order, and give the remaining 0 to 63 bytes to Finish, which pads them and writes m_digest. The
 * running state is m_a to m_d, with m_total holding the message length in bytes that Finish
 * encodes. GetDigestText is meaningful only after a computation has succeeded.
 */
#include "foundation/Md5.h"
#include "foundation/Files.h"

#include <cstring>

namespace
{
// At most 63 bytes are carried over between reads, so the buffer has to hold 63 + kReadPiece
// bytes; raising kReadPiece means checking this size too.
constexpr size_t kBufferSize = 16384;
constexpr size_t kReadPiece = 8192;

// n must be 1 to 31, since a shift by 32 is undefined; kShift stays within 4 to 23.
inline uint32_t Rotate(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
} // namespace

CMD5::CMD5(FILE* file) : m_file(file), m_buffer(new uint8_t[kBufferSize])
{
    Reset();
}

CMD5::~CMD5()
{
    delete[] m_buffer;
}

void CMD5::Reset()
{
    m_total = 0;
    m_a = 0x67452301;
    m_b = 0xefcdab89;
    m_c = 0x98badcfe;
    m_d = 0x10325476;
}

// Mixes one 64-byte block into the state. Words are assembled byte by byte, lowest byte first, so
// the result depends on neither the host's byte order nor the block's alignment.
void CMD5::Transform(const uint8_t* block)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = static_cast<uint32_t>(block[i * 4]) | (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
               (static_cast<uint32_t>(block[i * 4 + 2]) << 16) | (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
    uint32_t a = m_a, b = m_b, c = m_c, d = m_d;
    for (int i = 0; i < 64; ++i)
    {
        uint32_t f;
        int g;
        if (i < 16)
        {
            f = (b & c) | (~b & d);
            g = i;
        }
        else if (i < 32)
        {
            f = (d & b) | (~d & c);
            // The mask is a modulo 16 that picks the message word: step 16 gives 81 & 15 = 1, step
            // 17 gives 86 & 15 = 6.
            g = (5 * i + 1) & 15;
        }
        else if (i < 48)
        {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        }
        else
        {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        uint32_t next = b + Rotate(a + f + kSine[i] + x[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The result is added to the old state, not stored over it, which chains each block to those
    // before it.
    m_a += a;
    m_b += b;
    m_c += c;
    m_d += d;
}

// tailSize must be below 64. The 0x80 marker and the 8 length bytes need 9 more bytes: a tail of
// 55 fills one block exactly, while 56 needs a second.
void CMD5::Finish(const uint8_t* tail, size_t tailSize)
{
    uint8_t block[128] = {};
    memcpy(block, tail, tailSize);
    block[tailSize] = 0x80;
    size_t blocks = (tailSize + 1 + 8 <= 64) ? 1 : 2;
    uint64_t bits = m_total * 8;
    for (int i = 0; i < 8; ++i)
        block[blocks * 64 - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
    for (size_t i = 0; i < blocks; ++i)
        Transform(block + i * 64);
    uint32_t words[4] = {m_a, m_b, m_c, m_d};
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i)
            m_digest[w * 4 + i] = static_cast<uint8_t>(words[w] >> (8 * i));
}

// Reads from the handle's current position, without rewinding. A short read ends the loop, and
// ferror then tells a failure from the end of the file. On false, m_digest keeps its earlier
// content.
bool CMD5::Compute()
{
    Reset();
    if (!m_file)
        return false;
    size_t buffered = 0;
    for (;;)
    {
        size_t n = fread(m_buffer + buffered, 1, kReadPiece, m_file);
        buffered += n;
        m_total += n;
        size_t whole = buffered & ~static_cast<size_t>(63);
        for (size_t i = 0; i < whole; i += 64)
            Transform(m_buffer + i);
        memmove(m_buffer, m_buffer + whole, buffered - whole);
        buffered -= whole;
        if (n < kReadPiece)
            break;
    }
    if (ferror(m_file))
        return false;
    Finish(m_buffer, buffered);
    return true;
}

// Hashes the whole blocks in place, without m_buffer: 130 bytes give two blocks and a tail of 2.
// m_total is set after Reset, which would clear it.
void CMD5::ComputeBytes(const void* data, size_t size)
{
    Reset();
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    m_total = size;
    size_t whole = size & ~static_cast<size_t>(63);
    for (size_t i = 0; i < whole; i += 64)
        Transform(bytes + i);
    Finish(bytes + whole, size - whole);
}

void CMD5::GetDigestText(char* out) const
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i)
    {
        out[i * 2] = hex[m_digest[i] >> 4];
        out[i * 2 + 1] = hex[m_digest[i] & 15];
    }
    out[32] = 0;
}

bool GetFileMD5(const char* path, char* out)
{
    if (!out)
        return false;
    memset(out, 0, 33);
    FILE* file = OpenStdioFile(path, "rb");
    if (!file)
        return false;
    CMD5 md5(file);
    bool ok = md5.Compute();
    fclose(file);
    if (!ok)
        return false;
    md5.GetDigestText(out);
    return true;
}
