/*
 * Encodes interleaved 16-bit samples as a complete FLAC stream in memory. The samples are cut into
 * blocks of 4096 per channel, and each channel of a block is stored in the form that costs the
 * fewest bits: a constant, a fixed predictor with Rice-coded residuals, or the plain samples. The
 * frames are built before the stream header, since the header records the smallest and largest
 * frame size. The header also carries an MD5 of the samples and, if a unity note is given, a block
 * with sampler data. All bit fields go through one bit writer, and whole bytes may be appended to
 * its buffer directly only while it stands on a byte boundary.
 */
#include "FlacWriter.h"

#include <algorithm>
#include <limits>

namespace
{
constexpr int32_t kBlock = 4096;

// Packs bits into bytes, highest bit first. Up to seven bits wait in m_current and are not yet in
// Bytes(), so checksums and direct appends need a byte boundary.
class CBitWriter
{
public:
    // Writes the lowest `bits` bits of the value and ignores the ones above: Put(5, 3) writes 1,
    // 0, 1.
    void Put(uint64_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i)
            PutBit(static_cast<uint32_t>((value >> i) & 1u));
    }
    // The bit is or-ed in unmasked, so it must be 0 or 1.
    void PutBit(uint32_t bit)
    {
        m_current = static_cast<uint8_t>((m_current << 1) | bit);
        if (++m_count == 8)
        {
            m_bytes.push_back(m_current);
            m_current = 0;
            m_count = 0;
        }
    }
    void PutZeros(uint32_t n)
    {
        while (n--)
            PutBit(0);
    }
    // Fills up the last byte with zeros and writes nothing if it is already complete.
    void Align()
    {
        while (m_count != 0)
            PutBit(0);
    }
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    uint8_t m_current = 0;
    int m_count = 0;
};

// Checksum of the frame header, polynomial 0x07, starting at 0 and taking the highest bit first.
uint8_t Crc8(const uint8_t* data, size_t n)
{
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// Checksum of the whole frame including its header and CRC-8, polynomial 0x8005, starting at 0.
uint16_t Crc16(const uint8_t* data, size_t n)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// MD5 (RFC 1321) of the samples as little-endian 16-bit values, the stream's signature.
class CMd5
{
public:
    void Add(const uint8_t* data, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
        {
            m_block[m_used++] = data[i];
            if (m_used == 64)
            {
                Transform();
                m_used = 0;
            }
        }
        m_length += n;
    }
    // Pads the message and gives the digest. The padding goes through Add and changes the state,
    // so an object serves for one message only.
    void Finish(uint8_t out[16])
    {
        // Taken before the padding, because Add counts the padding bytes into m_length as well.
        const uint64_t bits = m_length * 8;
        const uint8_t pad = 0x80;
        Add(&pad, 1);
        const uint8_t zero = 0;
        // Leaves exactly eight bytes for the length. With 60 bytes in the block, the 0x80 and
        // three zeros complete it, and 56 more zeros go into the next one.
        while (m_used != 56)
            Add(&zero, 1);
        for (int i = 0; i < 8; ++i)
        {
            const uint8_t b = static_cast<uint8_t>(bits >> (8 * i));
            Add(&b, 1);
        }
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                out[4 * i + j] = static_cast<uint8_t>(m_state[i] >> (8 * j));
    }

private:
    // The count must lie between 1 and 31, since a shift by 32 is undefined. The shift table stays
    // within 4 to 23.
    static uint32_t Rotate(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
    void Transform()
    {
        static const uint32_t kK[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        static const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        uint32_t m[16];
        for (int i = 0; i < 16; ++i)
            m[i] = static_cast<uint32_t>(m_block[4 * i]) | static_cast<uint32_t>(m_block[4 * i + 1]) << 8 |
                   static_cast<uint32_t>(m_block[4 * i + 2]) << 16 | static_cast<uint32_t>(m_block[4 * i + 3]) << 24;
        uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
        for (int i = 0; i < 64; ++i)
        {
            uint32_t f;
            int g;
            if (i < 16) { f = (b & c) | (~b & d); g = i; }
            else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
            else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
            else { f = c ^ (b | ~d); g = (7 * i) % 16; }
            const uint32_t next = d;
            d = c;
            c = b;
            b = b + Rotate(a + f + kK[i] + m[g], kShift[i]);
            a = next;
        }
        m_state[0] += a;
        m_state[1] += b;
        m_state[2] += c;
        m_state[3] += d;
    }

    uint32_t m_state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    uint8_t m_block[64] = {};
    size_t m_used = 0;
    uint64_t m_length = 0;
};

// Maps signed residuals to unsigned with small magnitudes first: 0, -1, 1, -2 become 0, 1, 2, 3.
// The Rice code needs this, as its length grows with the value.
uint32_t ZigZag(int32_t r) { return (static_cast<uint32_t>(r) << 1) ^ static_cast<uint32_t>(r >> 31); }

// Residuals of the fixed predictor of the order, from sample `order` on.
std::vector<int32_t> FixedResiduals(const int32_t* x, int32_t n, int order)
{
    // Order k gives n - k residuals, because the first k samples are stored plainly. With 16-bit
    // input, order 4 reaches at most 16 times the sample range, which fits 32 bits.
    std::vector<int32_t> r;
    r.reserve(static_cast<size_t>(n));
    for (int32_t i = order; i < n; ++i)
    {
        int32_t e = 0;
        switch (order)
        {
        case 0: e = x[i]; break;
        case 1: e = x[i] - x[i - 1]; break;
        case 2: e = x[i] - 2 * x[i - 1] + x[i - 2]; break;
        case 3: e = x[i] - 3 * x[i - 1] + 3 * x[i - 2] - x[i - 3]; break;
        default: e = x[i] - 4 * x[i - 1] + 6 * x[i - 2] - 4 * x[i - 3] + x[i - 4]; break;
        }
        r.push_back(e);
    }
    return r;
}

// The bit count starts at the maximum so that the first real plan always replaces it.
struct SRicePlan
{
    int partitionOrder = 0;
    std::vector<int> parameters;
    uint64_t bits = std::numeric_limits<uint64_t>::max();
};

// Tries each Rice parameter on the residuals from `from` up to but not including `to` and returns
// the exact cost. On a tie the smaller parameter stays.
uint64_t BestParameter(const std::vector<int32_t>& r, size_t from, size_t to, int& best)
{
    uint64_t bestBits = std::numeric_limits<uint64_t>::max();
    // Parameter 15 is the format's escape code in the 4-bit field, so the search ends at 14.
    for (int k = 0; k <= 14; ++k)
    {
        uint64_t bits = 4;
        // Quotient in zeros, one stop bit, k low bits. A mapped value of 9 with k = 2 costs 2 + 1
        // + 2 = 5 bits, plus the 4 counted once for the parameter field.
        for (size_t i = from; i < to; ++i)
            bits += (ZigZag(r[i]) >> k) + 1 + static_cast<uint64_t>(k);
        if (bits < bestBits)
        {
            bestBits = bits;
            best = k;
        }
    }
    return bestBits;
}

// Splits the block into 1, 2, 4 and up to 64 equal partitions, each with its own parameter, and
// keeps the cheapest split.
SRicePlan PlanResiduals(const std::vector<int32_t>& r, int32_t blockSize, int order)
{
    SRicePlan best;
    for (int p = 0; p <= 6; ++p)
    {
        const int32_t parts = 1 << p;
        // Partitions must divide the block evenly, and the first must keep at least one residual.
        // A split that fails rules out all finer ones, hence break: a block of 1000 samples stops
        // at 8 partitions, as 16 does not divide it.
        if (blockSize % parts != 0 || (blockSize >> p) <= order)
            break;
        SRicePlan plan;
        plan.partitionOrder = p;
        // The 2-bit coding method and the 4-bit partition order, written once per subframe.
        plan.bits = 6;
        size_t at = 0;
        for (int32_t j = 0; j < parts; ++j)
        {
            // The first partition is shorter by the plainly stored samples, so the counts add up
            // to the number of residuals. WriteSubframe repeats this sum and must stay in step
            // with it.
            const size_t count = static_cast<size_t>((blockSize >> p) - (j == 0 ? order : 0));
            int k = 0;
            plan.bits += BestParameter(r, at, at + count, k);
            plan.parameters.push_back(k);
            at += count;
        }
        if (plan.bits < best.bits)
            best = plan;
    }
    return best;
}

// Writes one channel of one block. The result need not end on a byte boundary, as the next channel
// follows on directly.
void WriteSubframe(CBitWriter& w, const int32_t* x, int32_t n)
{
    if (std::all_of(x, x + n, [x](int32_t v) { return v == x[0]; }))
    {
        w.Put(0, 1);
        w.Put(0, 6); // constant
        w.Put(0, 1);
        w.Put(static_cast<uint16_t>(x[0]), 16);
        return;
    }
    int bestOrder = -1;
    SRicePlan bestPlan;
    std::vector<int32_t> bestResiduals;
    // The predictor must beat 16 bits per sample, and a tie goes to verbatim. The 8-bit subframe
    // header is the same for both and left out of the comparison.
    uint64_t bestBits = 16ull * static_cast<uint64_t>(n); // verbatim
    for (int order = 0; order <= 4 && order < n; ++order)
    {
        std::vector<int32_t> r = FixedResiduals(x, n, order);
        SRicePlan plan = PlanResiduals(r, n, order);
        if (plan.parameters.empty())
            continue;
        // The plain samples ahead of the residuals cost 16 bits each.
        const uint64_t bits = 16ull * static_cast<uint64_t>(order) + plan.bits;
        if (bits < bestBits)
        {
            bestBits = bits;
            bestOrder = order;
            bestPlan = plan;
            bestResiduals = std::move(r);
        }
    }
    w.Put(0, 1);
    if (bestOrder < 0)
    {
        w.Put(1, 6); // verbatim
        w.Put(0, 1);
        for (int32_t i = 0; i < n; ++i)
            w.Put(static_cast<uint16_t>(x[i]), 16);
        return;
    }
    w.Put(static_cast<uint32_t>(8 | bestOrder), 6); // fixed, order
    w.Put(0, 1);
    for (int i = 0; i < bestOrder; ++i)
        w.Put(static_cast<uint16_t>(x[i]), 16);
    w.Put(0, 2); // Rice, 4-bit parameters
    w.Put(static_cast<uint32_t>(bestPlan.partitionOrder), 4);
    size_t at = 0;
    const int32_t parts = 1 << bestPlan.partitionOrder;
    for (int32_t j = 0; j < parts; ++j)
    {
        const int k = bestPlan.parameters[static_cast<size_t>(j)];
        w.Put(static_cast<uint32_t>(k), 4);
        const size_t count = static_cast<size_t>((n >> bestPlan.partitionOrder) - (j == 0 ? bestOrder : 0));
        for (size_t i = at; i < at + count; ++i)
        {
            const uint32_t u = ZigZag(bestResiduals[i]);
            // The quotient in unary, ended by a one, then the low k bits. For 9 with k = 2 this
            // writes 001 and 01.
            w.PutZeros(u >> k);
            w.PutBit(1);
            if (k > 0)
                w.Put(u & ((1u << k) - 1u), k);
        }
        at += count;
    }
}

// Frame numbers use the UTF-8 scheme, so small ones take a single byte. Frame 200 becomes 0xC3
// 0x88.
void PutUtf8(CBitWriter& w, uint32_t v)
{
    if (v < 0x80)
        w.Put(v, 8);
    else if (v < 0x800)
    {
        w.Put(0xC0 | (v >> 6), 8);
        w.Put(0x80 | (v & 0x3F), 8);
    }
    else
    {
        w.Put(0xE0 | (v >> 12), 8);
        w.Put(0x80 | ((v >> 6) & 0x3F), 8);
        w.Put(0x80 | (v & 0x3F), 8);
    }
}

int SampleRateCode(int32_t rate)
{
    switch (rate)
    {
    case 44100: return 9;
    case 48000: return 10;
    case 96000: return 11;
    case 22050: return 6;
    case 32000: return 8;
    // Code 0 sends the decoder to the stream header for the rate, so other rates need no entry
    // here.
    default: return 0; // from the stream information
    }
}
} // namespace

// Expects whole frames, one sample for each channel, as the signature runs over the entire input.
// Empty input gives a header without frames.
std::vector<uint8_t> EncodeFlac(const std::vector<int16_t>& interleaved, const SFlacOptions& options)
{
    // The channel count less one goes into a 3-bit header field, hence the limit of 8.
    const int32_t channels = std::clamp(options.channels, 1, 8);
    const int32_t frames = static_cast<int32_t>(interleaved.size() / static_cast<size_t>(channels));
    std::vector<uint8_t> body;
    uint32_t minFrame = std::numeric_limits<uint32_t>::max(), maxFrame = 0;
    std::vector<int32_t> channel(kBlock);
    uint32_t frameNumber = 0;
    for (int32_t start = 0; start < frames; start += kBlock, ++frameNumber)
    {
        const int32_t n = std::min(kBlock, frames - start);
        CBitWriter w;
        w.Put(0xFFF8, 16);
        // Code 12 stands for 4096 samples. Code 7 announces a 16-bit size less one at the end of
        // the frame header, which only a shorter last block needs.
        w.Put(n == kBlock ? 12u : 7u, 4);
        w.Put(static_cast<uint32_t>(SampleRateCode(options.sampleRate)), 4);
        w.Put(static_cast<uint32_t>(channels - 1), 4);
        w.Put(4, 3); // 16 bits
        w.Put(0, 1);
        PutUtf8(w, frameNumber);
        if (n != kBlock)
            w.Put(static_cast<uint32_t>(n - 1), 16);
        // The header fields add up to whole bytes, so the checksum can be appended past the bit
        // writer.
        w.Bytes().push_back(Crc8(w.Bytes().data(), w.Bytes().size()));
        for (int32_t c = 0; c < channels; ++c)
        {
            for (int32_t i = 0; i < n; ++i)
                channel[static_cast<size_t>(i)] = interleaved[static_cast<size_t>((start + i) * channels + c)];
            WriteSubframe(w, channel.data(), n);
        }
        // The CRC-16 covers whole bytes, so padding has to come first.
        w.Align();
        const uint16_t crc = Crc16(w.Bytes().data(), w.Bytes().size());
        w.Bytes().push_back(static_cast<uint8_t>(crc >> 8));
        w.Bytes().push_back(static_cast<uint8_t>(crc & 0xFF));
        const uint32_t size = static_cast<uint32_t>(w.Bytes().size());
        minFrame = std::min(minFrame, size);
        maxFrame = std::max(maxFrame, size);
        body.insert(body.end(), w.Bytes().begin(), w.Bytes().end());
    }
    // Without frames the minimum would still be its start value. Zero means unknown in this field.
    if (frames == 0)
        minFrame = 0;

    CBitWriter head;
    head.Put(0x664C6143, 32); // "fLaC"
    const bool application = options.unityNote >= 0;
    // The flag marks the last metadata block, so it is set here only if no application block
    // follows.
    head.Put(application ? 0 : 1, 1);
    head.Put(0, 7); // stream information
    head.Put(34, 24);
    // The format allows no stream block size below 16, so shorter input is declared as 16 while
    // its frame carries the true length.
    const uint32_t blockSize = frames >= kBlock ? kBlock : static_cast<uint32_t>(std::max(frames, 16));
    head.Put(blockSize, 16);
    head.Put(std::max<uint32_t>(blockSize, 16), 16);
    head.Put(minFrame, 24);
    head.Put(maxFrame, 24);
    head.Put(static_cast<uint32_t>(options.sampleRate), 20);
    head.Put(static_cast<uint32_t>(channels - 1), 3);
    head.Put(15, 5);
    head.Put(static_cast<uint64_t>(frames), 36);
    CMd5 md5;
    for (int16_t v : interleaved)
    {
        // Split by hand so that the signature is the same whatever the machine's byte order.
        const uint8_t le[2] = {static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF),
                               static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8)};
        md5.Add(le, 2);
    }
    uint8_t signature[16];
    md5.Finish(signature);
    for (uint8_t b : signature)
        head.Put(b, 8);
    if (application)
    {
        head.Put(1, 1);
        head.Put(2, 7); // application
        // The two tags take 8 bytes, the chunk length 4 and the nine values after it 36, together
        // 48.
        head.Put(48, 24);
        head.Put(0x72696666, 32); // "riff"
        head.Put(0x736D706C, 32); // "smpl"
        // The chunk keeps RIFF's low-byte-first order, unlike the FLAC fields around it.
        auto le32 = [&head](uint32_t v) {
            for (int b = 0; b < 4; ++b)
                head.Put((v >> (8 * b)) & 0xFF, 8);
        };
        le32(36);
        le32(0);
        le32(0);
        // Length of one sample in nanoseconds, rounded down: 22675 at 44100 Hz. The rate must not
        // be zero here.
        le32(static_cast<uint32_t>(1000000000.0 / options.sampleRate));
        le32(static_cast<uint32_t>(options.unityNote));
        for (int i = 0; i < 5; ++i)
            le32(0);
    }
    std::vector<uint8_t> out = std::move(head.Bytes());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
