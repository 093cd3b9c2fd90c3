/*
 * Reads and writes WAVE and AIFF files as sets of chunks, and sums up a sound file, FLAC included,
 * as a plain set of properties. A factory registered at start-up makes the chunk object for each
 * known id, and OnChunkRead keeps a pointer to it by kind. The data chunk depends on the format
 * chunk to size its samples, so the file's Read goes back to it when the format came later. Once
 * all chunks are in, AIFF loops that name markers are turned into frame positions. For writing,
 * the file constructors add the format first and the data last, as the data chunk looks up its
 * format through the file. FLAC streams bypass the chunks and go to their own decoder.
 */
#include "samples/WaveFile.h"

#include "dsp/AudioBuffer.h"
#include "foundation/Numeric.h"
#include "foundation/Stream.h"
#include "samples/FlacDecoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// Packs four characters with the first in the highest byte, so 'a', 'b', 'c', 'd' gives
// 0x61626364. The inner cast to uint8_t keeps a negative char from spreading its sign over the
// other bytes.
constexpr uint32_t MakeMakerCode(char a, char b, char c, char d)
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(d));
}

// The value starts at 0, so a read that stores nothing yields 0 and not leftover memory. ReadI16
// does the same.
uint32_t ReadU32(CMyStreamReader* reader)
{
    int32_t v = 0;
    reader->ReadInt32(&v);
    return static_cast<uint32_t>(v);
}

int16_t ReadI16(CMyStreamReader* reader)
{
    int16_t v = 0;
    reader->ReadInt16(&v);
    return v;
}

// The end is a position in the same stream as the reader's. The result turns negative once the
// reader has passed it, so callers compare and do not test for zero.
int64_t BytesLeft(CMyStreamReader* reader, int64_t end)
{
    return end - reader->GetStream()->GetPosition();
}

constexpr uint16_t kFormatTagFloat = 3;
constexpr uint16_t kFormatTagExtensible = 0xFFFE;
// Samples converted per pass. It fixes the stack buffers below at 4096 bytes for 32-bit integers
// and 8192 for doubles.
constexpr int32_t kIntegerBlock = 1024;

// The cast relies on CreateWaveChunk refusing any file that is no CWaveFile. The result is null
// until a format chunk has been read or added.
CWaveFormatChunk* FormatOf(CRiffFile* file)
{
    return file ? static_cast<CWaveFile*>(file)->GetFormatChunk() : nullptr;
}

CRiffChunk* CreateWaveChunk(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file)
{
    // Only wave files hold these kinds; in other chunk files they are skipped.
    if (!dynamic_cast<CWaveFile*>(file))
        return nullptr;
    // WAVE and AIFF ids of the same kind share a class, whose ReadData then tests the id to choose
    // the layout. An unknown id gives null.
    switch (id)
    {
    case kFormatChunkId:
    case kAiffCommonChunkId:
        return new CWaveFormatChunk(id, size, dataOffset, file);
    case kDataChunkId:
    case kAiffSoundChunkId:
        return new CWaveDataChunk(id, size, dataOffset, file);
    case kCueChunkId:
    case kAiffMarkerChunkId:
        return new CWaveCueChunk(id, size, dataOffset, file);
    case kSamplerChunkId:
    case kAiffInstrumentChunkId:
        return new CWaveSamplerChunk(id, size, dataOffset, file);
    case kListChunkId:
        return new CWaveMetadataChunk(id, size, dataOffset, file);
    default:
        return nullptr;
    }
}

bool RegisterWaveChunkTypes()
{
    bool all = true;
    // The call stands to the left of the "&&", so one failed registration does not keep the later
    // ids from being registered.
    for (int32_t id : {kFormatChunkId, kAiffCommonChunkId, kDataChunkId, kAiffSoundChunkId, kCueChunkId, kAiffMarkerChunkId,
                       kSamplerChunkId, kAiffInstrumentChunkId, kListChunkId})
        all = RegisterRiffChunkType(id, CreateWaveChunk) && all;
    return all;
}

// The initialiser does the work and the value itself is not read. It runs during static
// initialisation, so the registry has to be ready that early.
[[maybe_unused]] const bool g_WaveChunksRegistered = RegisterWaveChunkTypes();
} // namespace

// ---- Format -----------------------------------------------------------------------------------

CWaveFormatChunk::CWaveFormatChunk(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file)
    : CRiffChunk(id, size, dataOffset, false, file)
{
}

// Builds the format of a new file and derives the two rates from it. 16-bit stereo at 44100 Hz
// gives a block of 4 bytes and 176400 bytes per second.
CWaveFormatChunk::CWaveFormatChunk(int32_t sampleRate, int32_t channels, int32_t bits, int32_t formatTag, CRiffFile* file)
    : CRiffChunk(kFormatChunkId, 16, 0, false, file)
{
    m_FormatTag = static_cast<uint16_t>(formatTag);
    m_Channels = static_cast<int16_t>(channels);
    m_SampleRate = static_cast<uint32_t>(sampleRate);
    m_BitsPerSample = static_cast<int16_t>(bits);
    m_Float = formatTag == kFormatTagFloat;
    const int32_t bytesPerFrame = (static_cast<int32_t>(m_Channels) * m_BitsPerSample) >> 3;
    m_BlockAlign = static_cast<uint16_t>(bytesPerFrame);
    m_ByteRate = static_cast<uint32_t>(bytesPerFrame) * m_SampleRate;
}

// Reads either the AIFF common chunk or the WAVE format chunk into the same fields. Values are
// stored without judgement and the result is true in both cases; IsUsable decides later whether
// samples can be read with them.
bool CWaveFormatChunk::ReadData(CMyStreamReader* reader)
{
    if (m_Id == kAiffCommonChunkId)
    {
        m_Channels = ReadI16(reader);
        ReadU32(reader); // frames: the sound chunk's size decides
        m_BitsPerSample = ReadI16(reader);
        uint8_t rate[10] = {};
        reader->Read(rate, 10);
        // AIFF stores the rate as an 80-bit extended float with its highest byte first, and the
        // conversion gets the bytes in the opposite order.
        std::reverse(rate, rate + 10);
        const double hz = ExtendedToDouble(rate);
        // The range test comes before the cast, since converting a double outside the target's
        // range is undefined. NaN fails the comparison too. Such rates become 0, which IsUsable
        // rejects.
        m_SampleRate = hz >= 1.0 && hz < 4294967296.0 ? static_cast<uint32_t>(hz) : 0;
        m_FormatTag = 1;
        // AIFF stores samples in whole bytes: 12 bits take 2.
        const int32_t bytes = (std::max<int32_t>(m_BitsPerSample, 0) + 7) / 8;
        // Twelve bits in stereo give (12 + 7) / 8 = 2 bytes per sample and a block of 4. The clamp
        // keeps the product within 16 bits and turns a negative channel count into 0, which is not
        // usable.
        m_BlockAlign = static_cast<uint16_t>(std::clamp<int32_t>(bytes * m_Channels, 0, 0xFFFF));
        m_ByteRate = static_cast<uint32_t>(m_BlockAlign) * m_SampleRate;
        // Plain AIFF samples are integers; AIFC names float samples by its compression type.
        m_Float = false;
        // The fields read so far take 18 bytes, and the compression type takes 4 more. A shorter
        // chunk has no type to read and stays integer.
        if (m_Size >= 22 && m_File && m_File->GetFormType() == MakeAiffChunkId('A', 'I', 'F', 'C'))
        {
            char type[4] = {};
            reader->Read(type, 4);
            m_Float = std::memcmp(type, "fl32", 4) == 0 || std::memcmp(type, "FL32", 4) == 0;
        }
        return true;
    }
    // The extensible format names its samples' kind in the first two bytes of its sub-format.
    uint8_t bytes[26] = {};
    // The basic fields take 16 bytes. Offset 24, where the sub-format starts, follows the
    // extension size, valid bits and channel mask, so 26 bytes are needed to see its first two. A
    // chunk of 18 bytes is read as 16 and the rest of the array stays 0.
    reader->Read(bytes, m_Size >= 26 ? 26 : 16);
    // The fields are put together from bytes, lowest first, so the result does not depend on the
    // machine's byte order.
    auto u16 = [&](int i) { return static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)); };
    auto u32 = [&](int i) { return static_cast<uint32_t>(u16(i) | (static_cast<uint32_t>(u16(i + 2)) << 16)); };
    m_FormatTag = u16(0);
    m_Channels = static_cast<int16_t>(u16(2));
    m_SampleRate = u32(4);
    m_ByteRate = u32(8);
    m_BlockAlign = u16(12);
    m_BitsPerSample = static_cast<int16_t>(u16(14));
    // An extensible header counts as float when its sub-format starts with 3, and the tag itself
    // stays extensible.
    m_Float = m_FormatTag == kFormatTagFloat || (m_FormatTag == kFormatTagExtensible && m_Size >= 26 && u16(24) == kFormatTagFloat);
    return true;
}

bool CWaveFormatChunk::UsesExtensibleForm() const
{
    // Float samples keep their own tag: readers such as sox take an extensible float header for
    // one missing its extension.
    return !m_Float && (m_Channels > 2 || m_BitsPerSample > 16 || m_FormatTag == kFormatTagExtensible);
}

namespace
{
// The speaker positions of the first n channels in the order the format defines them (front
// left, front right, centre, low frequency, back left, back right, ...).
uint32_t ChannelMask(int32_t channels)
{
    // A single channel is placed in the centre; the general rule below would make it front left.
    if (channels == 1)
        return 0x4; // front centre
    // Two channels give 0x3 and six give 0x3F. From 18 channels on the mask stays at its 18 lowest
    // bits, which also keeps the shift within 32 bits, and a negative count gives 0.
    return channels >= 18 ? 0x3FFFFu : (1u << std::max(channels, 0)) - 1u;
}
} // namespace

// Writes one of three layouts: 16 bytes for plain integers, 18 for float, 40 for the extensible
// form. The bytes written are summed and compared with the expected total, so one short write
// makes the result false.
bool CWaveFormatChunk::WriteData(CMyStreamWriter* writer)
{
    const bool extensible = UsesExtensibleForm();
    const int16_t tag = static_cast<int16_t>(extensible ? kFormatTagExtensible : m_FormatTag);
    int32_t written = writer->WriteInt16(tag);
    written += writer->WriteInt16(m_Channels);
    written += writer->WriteInt32(static_cast<int32_t>(m_SampleRate));
    written += writer->WriteInt32(static_cast<int32_t>(m_ByteRate));
    written += writer->WriteInt16(static_cast<int16_t>(m_BlockAlign));
    written += writer->WriteInt16(m_BitsPerSample);
    // Float samples carry an extension size field of 0 behind the 16 basic bytes.
    if (!extensible && m_Float)
        return written + writer->WriteInt16(0) == 18;
    if (!extensible)
        return written == 16;
    // cbSize, valid bits, channel mask and the sub-format GUID (the plain tag in its first two
    // bytes, then the fixed tail of the audio sub-formats).
    static const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // The 22 counts what follows this field: 2 bytes of valid bits, 4 of channel mask and 16 of
    // GUID. With the 16 basic bytes and the field itself this makes 40.
    written += writer->WriteInt16(22);
    written += writer->WriteInt16(m_BitsPerSample);
    written += writer->WriteInt32(static_cast<int32_t>(ChannelMask(m_Channels)));
    written += writer->WriteInt16(static_cast<int16_t>(m_Float ? kFormatTagFloat : 1));
    written += writer->Write(kGuidTail, sizeof(kGuidTail));
    return written == 40;
}

// Callers must check this before they size samples. True guarantees a positive channel count and a
// sample width other than zero, which the data chunk divides by.
bool CWaveFormatChunk::IsUsable() const
{
    return m_Channels > 0 && m_SampleRate > 0 && m_BlockAlign > 0 && m_BitsPerSample >= 8 && GetBytesPerSample() > 0;
}

// The width comes from the block size and not from the bit depth, so samples stored in wider
// containers are stepped over properly. A block of 6 with 2 channels gives 3 bytes, while a block
// of 5 does not divide evenly and gives 0, meaning unsupported.
int32_t CWaveFormatChunk::GetBytesPerSample() const
{
    if (m_Channels <= 0 || m_BlockAlign % m_Channels != 0)
        return 0;
    const int32_t bytes = m_BlockAlign / m_Channels;
    // 64-bit samples only as IEEE doubles (read into the float buffer).
    return (bytes >= 1 && bytes <= 4) || (bytes == 8 && m_Float) ? bytes : 0;
}

// ---- Data -------------------------------------------------------------------------------------

CWaveDataChunk::CWaveDataChunk(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file)
    : CRiffChunk(id, size, dataOffset, false, file)
{
}

// Makes the data chunk of a new file with an empty buffer. The file's format chunk has to be set
// already, as it supplies channels and rate; without one the buffer is mono at 44100 Hz. A
// negative length becomes 0.
CWaveDataChunk::CWaveDataChunk(int32_t frames, CRiffFile* file) : CRiffChunk(kDataChunkId, 0, 0, false, file)
{
    const CWaveFormatChunk* format = FormatOf(file);
    const int32_t channels = format ? std::max<int32_t>(format->GetChannels(), 1) : 1;
    const int32_t rate = format ? static_cast<int32_t>(std::min<uint32_t>(format->GetSampleRate(), INT32_MAX)) : 44100;
    m_Buffer = new CAudioBuffer(std::max(frames, 0), channels, rate, true);
    m_FrameCount = std::max(frames, 0);
    // Marks the chunk as complete, as GetDataChunk returns only chunks that are read and ReadData
    // must not replace this buffer.
    m_Read = true;
}

// Shares the caller's buffer through a reference that the destructor gives back. Checksum, peaks
// and levels are copied now, so later changes to the buffer do not show in them. With a null
// buffer WriteData fails.
CWaveDataChunk::CWaveDataChunk(CAudioBuffer* buffer, CRiffFile* file) : CRiffChunk(kDataChunkId, 0, 0, false, file)
{
    m_Buffer = buffer;
    if (m_Buffer)
    {
        m_Buffer->AddRef();
        // With true the length is in frames; with false, as WriteData uses it, it counts the
        // samples of all channels.
        m_FrameCount = m_Buffer->GetLength(true);
        m_DataChecksum = static_cast<uint64_t>(m_Buffer->GetDataChecksum());
        for (int c = 0; c < 2; ++c)
        {
            m_Peak[c] = m_Buffer->GetPeak(c);
            m_Level[c] = m_Buffer->GetLevel(c);
        }
    }
    m_Read = true;
}

CWaveDataChunk::~CWaveDataChunk()
{
    if (m_Buffer)
        m_Buffer->Release();
}

float* CWaveDataChunk::GetSamples() const
{
    return m_Buffer ? m_Buffer->GetSamples() : nullptr;
}

// Sizes the samples from the format and takes one of several routes by width and by what the file
// was asked to do. Doubles and 32-bit integers have converters of their own. Other widths are
// loaded into a buffer, scanned for statistics, or merely summed for the checksum.
bool CWaveDataChunk::ReadData(CMyStreamReader* reader)
{
    auto* wave = static_cast<CWaveFile*>(m_File);
    const CWaveFormatChunk* format = FormatOf(m_File);
    // Without a usable format the samples cannot be sized: they are read once the format is
    // known, or the file stays unusable.
    if (!format || !format->IsUsable() || m_Read)
        return false;
    int64_t bytes = m_Size;
    // The AIFF sound chunk starts with two 32-bit fields that are part of its size but not of the
    // samples. A chunk too short to hold them has no samples.
    if (m_Id == kAiffSoundChunkId)
    {
        ReadU32(reader); // offset
        ReadU32(reader); // block size
        bytes = std::max<int64_t>(bytes - 8, 0);
    }
    const int32_t bytesPerSample = format->GetBytesPerSample();
    const int32_t channels = format->GetChannels();
    const int32_t rate = static_cast<int32_t>(std::min<uint32_t>(format->GetSampleRate(), INT32_MAX));
    // A partial frame at the end is dropped: 1003 bytes of 16-bit stereo give 250 frames.
    const int64_t frames = bytes / (static_cast<int64_t>(bytesPerSample) * channels);
    // The cap keeps the frame count times the channels within 32 bits, a product used several
    // times below.
    m_FrameCount = static_cast<int32_t>(std::min<int64_t>(frames, INT32_MAX / channels));
    if (m_Buffer)
    {
        m_Buffer->Release();
        m_Buffer = nullptr;
    }
    // These two converters build a buffer in any case, since the statistics are taken from it.
    // When samples are not wanted the buffer is released afterwards, while frame count, checksum,
    // peaks and levels remain.
    if (bytesPerSample == 8)
    {
        ReadDoubleSamples(reader, channels, rate);
        if (!wave->GetLoadSamples())
        {
            m_Buffer->Release();
            m_Buffer = nullptr;
        }
    }
    else if (bytesPerSample == 4 && !format->IsFloat())
    {
        ReadIntegerSamples(reader, channels, rate);
        if (!wave->GetLoadSamples())
        {
            m_Buffer->Release();
            m_Buffer = nullptr;
        }
    }
    else if (wave->GetLoadSamples())
    {
        m_Buffer = new CAudioBuffer(m_FrameCount, channels, rate, wave->GetComputeStatistics());
        m_Buffer->ReadFromStream(reader, bytesPerSample, m_FrameCount * channels);
        m_DataChecksum = static_cast<uint64_t>(m_Buffer->GetDataChecksum());
        for (int c = 0; c < 2; ++c)
        {
            m_Peak[c] = m_Buffer->GetPeak(c);
            m_Level[c] = m_Buffer->GetLevel(c);
        }
    }
    else if (wave->GetComputeStatistics())
        m_DataChecksum = static_cast<uint64_t>(
            CAudioBuffer::ScanStream(reader, bytesPerSample, m_FrameCount, channels, rate, m_Peak, m_Level));
    else
        m_DataChecksum =
            static_cast<uint64_t>(CAudioBuffer::ComputeStreamChecksum(reader, bytesPerSample, m_FrameCount * channels));
    // Set once the format allowed a read, even if the stream ended early, so that the file's Read
    // does not go through the data a second time.
    m_Read = true;
    return true;
}

// Converts 32-bit integers block by block and hands them to the buffer as 24-bit values, then
// takes the statistics from the buffer.
void CWaveDataChunk::ReadIntegerSamples(CMyStreamReader* reader, int32_t channels, int32_t rate)
{
    // 32-bit integers keep their top 24 bits and convert as 24-bit samples do.
    auto* wave = static_cast<CWaveFile*>(m_File);
    m_Buffer = new CAudioBuffer(m_FrameCount, channels, rate, wave->GetComputeStatistics());
    const int32_t total = m_FrameCount * channels;
    const bool bigEndian = reader->GetByteOrder() != 0;
    uint8_t bytes[4 * kIntegerBlock];
    int32_t values[kIntegerBlock];
    int32_t position = 0;
    while (position < total)
    {
        const int32_t n = std::min(kIntegerBlock, total - position);
        // A negative result counts as nothing read, and the division drops the bytes of a sample
        // cut off at the end of the stream.
        const int32_t got = std::max(reader->GetStream()->Read(bytes, 4 * n), 0) / 4;
        for (int32_t i = 0; i < got; ++i)
        {
            const uint8_t* b = bytes + 4 * i;
            const uint32_t u = bigEndian ? (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]
                                         : (uint32_t(b[3]) << 24) | (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | b[0];
            // The shift is done on the signed value so the sign survives: 0x12345678 becomes
            // 0x123456, and 0x80000000 becomes -8388608.
            values[i] = static_cast<int32_t>(u) >> 8;
        }
        // A short block is appended before its shortness ends the loop, so the last samples of a
        // truncated file are kept.
        if (got <= 0 || !m_Buffer->AppendSamples(values, got, 24, position) || got < n)
            break;
    }
    m_DataChecksum = static_cast<uint64_t>(m_Buffer->GetDataChecksum());
    for (int c = 0; c < 2; ++c)
    {
        m_Peak[c] = m_Buffer->GetPeak(c);
        m_Level[c] = m_Buffer->GetLevel(c);
    }
}

// Gathers all samples as floats first and feeds them to the buffer through a memory stream, so
// they take the same route as a file of 32-bit floats.
void CWaveDataChunk::ReadDoubleSamples(CMyStreamReader* reader, int32_t channels, int32_t rate)
{
    // Doubles become floats (NaN and infinity 0, as the sample-file reader reads them) and go
    // through the buffer's float conversion for its statistics; the checksum is that of the
    // 64-bit values, as the sample-file reader sums them.
    auto* wave = static_cast<CWaveFile*>(m_File);
    const int32_t total = m_FrameCount * channels;
    const bool bigEndian = reader->GetByteOrder() != 0;
    std::vector<float> floats;
    floats.reserve(static_cast<size_t>(std::max(total, 0)));
    uint64_t checksum = 0;
    uint8_t bytes[8 * kIntegerBlock];
    for (int32_t position = 0; position < total;)
    {
        const int32_t n = std::min(kIntegerBlock, total - position);
        const int32_t got = std::max(reader->GetStream()->Read(bytes, 8 * n), 0) / 8;
        for (int32_t i = 0; i < got; ++i, ++position)
        {
            uint64_t u = 0;
            // The value is built from its highest byte down, which is byte 0 of a big-endian
            // sample and byte 7 of a little-endian one.
            for (int k = 0; k < 8; ++k)
                u = (u << 8) | bytes[8 * i + (bigEndian ? k : 7 - k)];
            double d;
            // Copying the bits is the defined way to view them as a double; a pointer cast would
            // break the aliasing rules.
            std::memcpy(&d, &u, sizeof(d));
            floats.push_back(std::isfinite(d) ? static_cast<float>(d) : 0.0f);
            // The shift depends on the sample's place, cycling through 0 to 15, so sample 17 is
            // shifted by 1. Equal samples in another order can therefore give another sum.
            // Overflow simply wraps, as the type is unsigned.
            checksum += u << (position & 15);
        }
        if (got < n)
            break;
    }
    m_Buffer = new CAudioBuffer(m_FrameCount, channels, rate, wave->GetComputeStatistics());
    CMyMemoryStream stream(floats.data(), static_cast<int32_t>(floats.size() * sizeof(float)));
    CMyStreamReader floatReader(&stream, 0);
    m_Buffer->ReadFromStream(&floatReader, 4, m_FrameCount * channels);
    // Replaces whatever checksum the buffer holds for the floats, which would not match the 64-bit
    // data.
    m_DataChecksum = checksum;
    for (int c = 0; c < 2; ++c)
    {
        m_Peak[c] = m_Buffer->GetPeak(c);
        m_Level[c] = m_Buffer->GetLevel(c);
    }
}

// Computes the size to be written from the bit depth and the current buffer length, or from the
// stored frame count when no buffer is held. A thousand frames of 16-bit stereo give 4000 bytes.
int32_t CWaveDataChunk::GetDataSize()
{
    const CWaveFormatChunk* format = FormatOf(m_File);
    if (!format)
        return 0;
    const int64_t size = static_cast<int64_t>(format->GetChannels()) * (format->GetBitsPerSample() / 8) *
                         (m_Buffer ? m_Buffer->GetLength(true) : m_FrameCount);
    // The upper limit is even, so rounding it up to an even size cannot push it past the 32-bit
    // range.
    return static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX - 1));
}

// Writes the samples in the format's bit depth, followed by the chunk's padding. It needs a
// buffer, so a file read without its samples cannot be written and gets false.
bool CWaveDataChunk::WriteData(CMyStreamWriter* writer)
{
    const CWaveFormatChunk* format = FormatOf(m_File);
    if (!format || !m_Buffer)
        return false;
    bool written;
    if (format->GetBitsPerSample() == 32 && !format->IsFloat())
    {
        // 32-bit integers: the 24-bit conversion in the top three bytes, the lowest byte 0.
        uint8_t bytes[4 * kIntegerBlock];
        const float* samples = m_Buffer->GetSamples();
        const int32_t total = m_Buffer->GetLength(false);
        written = true;
        for (int32_t done = 0; done < total && written;)
        {
            const int32_t n = std::min(kIntegerBlock, total - done);
            for (int32_t i = 0; i < n; ++i)
            {
                // Full scale 1.0 becomes 8388479. Louder samples are limited and do not wrap: 1.5
                // would give 12582718 and is cut to 8388607.
                const int32_t v = std::clamp(TruncToInt(samples[done + i] * 8388479.0f), -8388607, 8388607);
                // Shifting the unsigned form is defined for negative values too. A value of 1 is
                // stored as the bytes 0, 1, 0, 0.
                const uint32_t u = static_cast<uint32_t>(v) << 8;
                uint8_t* b = bytes + 4 * i;
                b[0] = static_cast<uint8_t>(u);
                b[1] = static_cast<uint8_t>(u >> 8);
                b[2] = static_cast<uint8_t>(u >> 16);
                b[3] = static_cast<uint8_t>(u >> 24);
            }
            written = writer->Write(bytes, 4 * n) == 4 * n;
            done += n;
        }
    }
    else
        written = m_Buffer->WriteToStream(writer, format->GetBitsPerSample() / 8, 0, format->GetQuantise());
    // RIFF chunks take up an even number of bytes, so the next chunk would be misplaced without
    // the pad byte. Its own result does not enter the return value.
    WritePadByte(writer);
    return written;
}

// ---- Cue points -------------------------------------------------------------------------------

CWaveCueChunk::CWaveCueChunk(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file)
    : CRiffChunk(id, size, dataOffset, false, file)
{
}

CWaveCueChunk::CWaveCueChunk(CRiffFile* file) : CRiffChunk(kCueChunkId, 0, 0, false, file)
{
}

// Reads AIFF markers or WAVE cue points into one list in file order. In both cases the id becomes
// the index in the list, which OnReadComplete relies on to find markers by number.
bool CWaveCueChunk::ReadData(CMyStreamReader* reader)
{
    m_Points.clear();
    const int64_t end = static_cast<int64_t>(m_DataOffset) + m_Size;
    if (m_Id == kAiffMarkerChunkId)
    {
        // The count is signed, so a negative one reads no markers.
        const int32_t count = ReadI16(reader);
        // Markers are read only as far as the chunk holds them.
        for (int32_t i = 0; i < count && BytesLeft(reader, end) >= 7; ++i)
        {
            ReadI16(reader); // id
            const uint32_t position = ReadU32(reader);
            uint8_t length = 0;
            reader->Read(&length, 1);
            // The name is a length byte plus text, padded so that both together are even. A length
            // of 4 skips 5 bytes, as does a length of 5. The limit keeps the skip from running
            // into the next chunk.
            SkipStreamBytes(reader->GetStream(), std::min<int64_t>(length + ((length & 1) ? 0 : 1), BytesLeft(reader, end)));
            // The position is stored twice because GetCuePosition reads the last field.
            m_Points.push_back({static_cast<uint32_t>(i), position, 0, 0, 0, position});
        }
        return true;
    }
    ReadU32(reader); // the stated count: the size decides
    // Four bytes hold the count and each point takes 24, so a size of 52 means two points. A count
    // in the file that disagrees cannot cause reads past the chunk.
    const int64_t count = m_Size >= 4 ? (static_cast<int64_t>(m_Size) - 4) / 24 : 0;
    m_Points.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i)
    {
        SCuePoint point;
        point.id = ReadU32(reader);
        point.position = ReadU32(reader);
        point.dataChunkId = ReadU32(reader);
        point.chunkStart = ReadU32(reader);
        point.blockStart = ReadU32(reader);
        point.sampleOffset = ReadU32(reader);
        // The id was read to move the stream along. It is replaced by the index, the rule that
        // AddCuePoint and RemoveCuePoint keep as well.
        point.id = static_cast<uint32_t>(i);
        m_Points.push_back(point);
    }
    return true;
}

// Writes the number of points held and then six fields for each, in the order ReadData takes them.
bool CWaveCueChunk::WriteData(CMyStreamWriter* writer)
{
    writer->WriteInt32(GetCuePointCount());
    for (const SCuePoint& p : m_Points)
        for (uint32_t v : {p.id, p.position, p.dataChunkId, p.chunkStart, p.blockStart, p.sampleOffset})
            writer->WriteInt32(static_cast<int32_t>(v));
    return true;
}

// An index out of range gives 0, which a cue at the first frame gives too, so callers that care
// must check the count.
uint32_t CWaveCueChunk::GetCuePosition(int32_t index) const
{
    return index >= 0 && index < GetCuePointCount() ? m_Points[static_cast<size_t>(index)].sampleOffset : 0;
}

void CWaveCueChunk::SetCuePosition(int32_t index, uint32_t frame)
{
    if (index >= 0 && index < GetCuePointCount())
        m_Points[static_cast<size_t>(index)].sampleOffset = frame;
}

void CWaveCueChunk::AddCuePoint(uint32_t frame)
{
    // The size before the insertion is the new point's index and so its id.
    m_Points.push_back({static_cast<uint32_t>(m_Points.size()), frame, kDataChunkId, 0, 0, frame});
}

void CWaveCueChunk::RemoveCuePoint(int32_t index)
{
    if (index < 0 || index >= GetCuePointCount())
        return;
    // The points behind the removed one move down, so the ids are numbered again to match their
    // indices.
    m_Points.erase(m_Points.begin() + index);
    for (size_t i = 0; i < m_Points.size(); ++i)
        m_Points[i].id = static_cast<uint32_t>(i);
}

// ---- Sampler ----------------------------------------------------------------------------------

CWaveSamplerChunk::CWaveSamplerChunk(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file)
    : CRiffChunk(id, size, dataOffset, false, file)
{
}

CWaveSamplerChunk::CWaveSamplerChunk(int32_t sampleRate, int32_t unityNote, uint32_t pitchFraction, int32_t loopStart,
                                     int32_t loopEnd, CRiffFile* file)
    : CRiffChunk(kSamplerChunkId, 0, 0, false, file)
{
    m_Header.manufacturer = MakeMakerCode('c', 'r', 'v', 'n');
    m_Header.product = MakeMakerCode('v', 'l', '3', 't');
    // The period is in nanoseconds, cut to a whole number: 44100 Hz gives 22675. A rate of 0 or
    // less gives 0 and avoids the division.
    m_Header.samplePeriod = sampleRate > 0 ? static_cast<uint32_t>(1000000000 / sampleRate) : 0;
    m_Header.unityNote = static_cast<uint32_t>(unityNote);
    m_Header.pitchFraction = pitchFraction;
    // An empty or reversed range leaves the chunk with its note and tuning but no loop.
    if (loopStart < loopEnd)
        AddLoop(static_cast<uint32_t>(loopStart), static_cast<uint32_t>(loopEnd), 0, 0);
}

// Reads an AIFF instrument chunk or a WAVE sampler chunk into the same header and loop list. The
// units differ: after the instrument form the pitch fraction is in cents and the loop holds marker
// ids, so users of the header must look at the chunk's id.
bool CWaveSamplerChunk::ReadData(CMyStreamReader* reader)
{
    m_Loops.clear();
    if (m_Id == kAiffInstrumentChunkId)
    {
        // Of the six single bytes just the first two, note and detune, are used. They are signed,
        // since a detune can be negative.
        int8_t bytes[6] = {};
        reader->Read(bytes, 6);
        ReadI16(reader); // gain
        const int16_t playMode = ReadI16(reader);
        const int16_t begin = ReadI16(reader);
        const int16_t end = ReadI16(reader);
        (void)playMode;
        m_Header = {};
        // Going through int32_t keeps the sign, so a value of -5 comes back as -5 when the field
        // is cast to a signed type again.
        m_Header.unityNote = static_cast<uint32_t>(static_cast<int32_t>(bytes[0]));
        m_Header.pitchFraction = static_cast<uint32_t>(static_cast<int32_t>(bytes[1])); // cents
        // Marker ids for now; the file turns them into positions once its markers are read.
        if (begin > 0 && end > 0)
            AddLoop(static_cast<uint32_t>(begin), static_cast<uint32_t>(end), 0, 0);
        return true;
    }
    // The header is filled as nine 32-bit values in a row starting at its first field.
    // SSamplerHeader must therefore keep exactly these fields in file order, as WriteData walks it
    // the same way.
    uint32_t* fields = &m_Header.manufacturer;
    for (int i = 0; i < 9; ++i)
        fields[i] = ReadU32(reader);
    int64_t count = 0;
    // The header takes 36 bytes and each loop 24, and the manufacturer data behind the loops is
    // subtracted. A size of 70 with 10 such bytes gives (70 - 10 - 36) / 24 = 1 loop. The clamp
    // covers a stated data size larger than the chunk, and the loop count in the header is not
    // relied on.
    if (m_Size > 36)
        count = std::clamp<int64_t>((static_cast<int64_t>(m_Size) - m_Header.samplerDataSize - 36) / 24, 0,
                                    (static_cast<int64_t>(m_Size) - 36) / 24);
    for (int64_t i = 0; i < count; ++i)
    {
        SWaveLoop loop;
        // SWaveLoop is filled like the header, so its six fields have to stay together in file
        // order as well.
        uint32_t* v = &loop.cuePointId;
        for (int j = 0; j < 6; ++j)
            v[j] = ReadU32(reader);
        m_Loops.push_back(loop);
    }
    // The manufacturer data is dropped; the count written back is the loops kept.
    m_Header.samplerDataSize = 0;
    m_Header.loopCount = static_cast<uint32_t>(m_Loops.size());
    return true;
}

// Writes the nine header fields and then the loops. The header's loop count has to match the list
// here, which ReadData, AddLoop and RemoveLoop see to.
bool CWaveSamplerChunk::WriteData(CMyStreamWriter* writer)
{
    const uint32_t* fields = &m_Header.manufacturer;
    for (int i = 0; i < 9; ++i)
        writer->WriteInt32(static_cast<int32_t>(fields[i]));
    for (const SWaveLoop& loop : m_Loops)
        for (uint32_t v : {loop.cuePointId, loop.type, loop.start, loop.end, loop.fraction, loop.playCount})
            writer->WriteInt32(static_cast<int32_t>(v));
    return true;
}

void CWaveSamplerChunk::AddLoop(uint32_t start, uint32_t end, uint32_t playCount, uint32_t type)
{
    // The arguments are not in the order of the fields: the type comes before the start, and the
    // cue point id and the fraction are 0.
    m_Loops.push_back({0, type, start, end, 0, playCount});
    m_Header.loopCount = static_cast<uint32_t>(m_Loops.size());
}

void CWaveSamplerChunk::RemoveLoop(int32_t index)
{
    if (index < 0 || index >= GetLoopCount())
        return;
    m_Loops.erase(m_Loops.begin() + index);
    m_Header.loopCount = static_cast<uint32_t>(m_Loops.size());
}

// ---- Metadata ---------------------------------------------------------------------------------

CWaveMetadataChunk::CWaveMetadataChunk(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file)
    : CRiffChunk(id, size, dataOffset, false, file)
{
}

CWaveMetadataChunk::CWaveMetadataChunk(CRiffFile* file) : CRiffChunk(kListChunkId, 0, 0, false, file)
{
}

// Collects the texts of an INFO list by id. A list of another type is refused, and entries are
// read only as far as the chunk reaches.
bool CWaveMetadataChunk::ReadData(CMyStreamReader* reader)
{
    const int64_t end = static_cast<int64_t>(m_DataOffset) + m_Size;
    if (static_cast<int32_t>(ReadU32(reader)) != kInfoListType)
        return false;
    std::string bytes;
    // Eight bytes are the id and size in front of each entry; fewer cannot start another one.
    while (BytesLeft(reader, end) >= 8)
    {
        const uint32_t id = ReadU32(reader);
        const int32_t size = static_cast<int32_t>(ReadU32(reader));
        // An entry without a body has nothing to skip, so the next header follows directly. Sizes
        // that turn negative as signed values are treated alike, and the loop still advances by
        // the header just read.
        if (size < 1)
            continue;
        // Entries are padded to an even length, so a size of 5 takes 6 bytes. The last entry is
        // cut at the chunk's end if it claims more.
        const int64_t take = std::min<int64_t>(RoundUpEven(size), BytesLeft(reader, end));
        bytes.assign(static_cast<size_t>(std::max<int64_t>(take, 0)), '\0');
        if (take > 0)
            reader->Read(bytes.data(), static_cast<int32_t>(take));
        // Passing a C string drops the terminator and padding, as the text ends at its first zero
        // byte. When an id occurs twice the later text replaces the earlier.
        SetText(id, bytes.c_str());
    }
    return true;
}

bool CWaveMetadataChunk::WriteData(CMyStreamWriter* writer)
{
    writer->WriteInt32(kInfoListType);
    for (size_t i = 0; i < m_Ids.size(); ++i)
    {
        // The stored size includes the terminator but not the pad byte: "abc" has size 4 and no
        // padding, "abcd" has size 5 and one pad byte.
        const int32_t size = static_cast<int32_t>(m_Texts[i].size()) + 1;
        writer->WriteInt32(static_cast<int32_t>(m_Ids[i]));
        writer->WriteInt32(size);
        writer->Write(m_Texts[i].c_str(), size);
        if (size & 1)
        {
            const uint8_t pad = 0;
            writer->Write(&pad, 1);
        }
    }
    return true;
}

// Must add up to what WriteData writes: 4 bytes for the list type, then 8 plus the padded text for
// each entry. A single "abcd" gives 4 + 8 + 6 = 18.
int32_t CWaveMetadataChunk::GetDataSize()
{
    int64_t size = 4;
    for (const std::string& text : m_Texts)
        size += 8 + RoundUpEven(static_cast<int64_t>(text.size()) + 1);
    return static_cast<int32_t>(size);
}

// Keeps one text for each id, replacing an existing one, and cuts it to 255 bytes. Null stores an
// empty text and does not remove the entry. Ids and texts are parallel lists, so entries are added
// to both at once.
void CWaveMetadataChunk::SetText(uint32_t id, const char* text)
{
    std::string value(text ? text : "");
    if (value.size() > 255)
        value.resize(255);
    const int32_t index = FindText(id);
    if (index >= 0)
        m_Texts[static_cast<size_t>(index)] = value;
    else
    {
        m_Ids.push_back(id);
        m_Texts.push_back(value);
    }
}

// Null means there is no such entry, while an empty text is returned as an empty string. The
// pointer belongs to the stored text, so copy it before setting or removing entries.
const char* CWaveMetadataChunk::GetText(uint32_t id) const
{
    const int32_t index = FindText(id);
    return index >= 0 ? m_Texts[static_cast<size_t>(index)].c_str() : nullptr;
}

int32_t CWaveMetadataChunk::FindText(uint32_t id) const
{
    for (size_t i = 0; i < m_Ids.size(); ++i)
        if (m_Ids[i] == id)
            return static_cast<int32_t>(i);
    return -1;
}

void CWaveMetadataChunk::RemoveText(uint32_t id)
{
    const int32_t index = FindText(id);
    if (index < 0)
        return;
    // Both lists lose the same index; otherwise later ids would point at the wrong texts.
    m_Ids.erase(m_Ids.begin() + index);
    m_Texts.erase(m_Texts.begin() + index);
}

// ---- Fact -------------------------------------------------------------------------------------

namespace
{
constexpr int32_t kFactChunkId = MakeChunkId('f', 'a', 'c', 't');

// The frame count that files of float samples carry beside their format.
class CWaveFactChunk : public CRiffChunk
{
public:
    explicit CWaveFactChunk(CRiffFile* file) : CRiffChunk(kFactChunkId, 4, 0, false, file) {}
    int32_t GetDataSize() override { return 4; }
    bool WriteData(CMyStreamWriter* writer) override
    {
        // The count is looked up at writing time, because this chunk is added to the file before
        // the data chunk exists.
        const CWaveDataChunk* data = static_cast<CWaveFile*>(m_File)->GetDataChunk();
        return writer->WriteInt32(data ? data->GetFrameCount() : 0) == 4;
    }
};
} // namespace

// ---- File -------------------------------------------------------------------------------------

CWaveFile::CWaveFile(int32_t sampleRate, int32_t bits, int32_t frames, int32_t channels, int32_t formatTag)
    : CRiffFile(kWaveFormId)
{
    // The member has to be set before the data chunk is made, whose constructor asks the file for
    // the format.
    m_FormatChunk = new CWaveFormatChunk(sampleRate, channels, bits, formatTag, this);
    AddChunk(m_FormatChunk);
    // Float files get their frame count chunk between the format and the data.
    if (m_FormatChunk->IsFloat())
        AddChunk(new CWaveFactChunk(this));
    m_DataChunk = new CWaveDataChunk(frames, this);
    AddChunk(m_DataChunk);
}

CWaveFile::CWaveFile(CAudioBuffer* buffer, int32_t bits, int32_t formatTag) : CRiffFile(kWaveFormId)
{
    // Rate and channels are taken from the buffer, so the header agrees with the samples. A null
    // buffer gives a mono header at 44100 Hz.
    m_FormatChunk = new CWaveFormatChunk(buffer ? buffer->GetSampleRate() : 44100, buffer ? buffer->GetChannelCount() : 1,
                                         bits, formatTag, this);
    AddChunk(m_FormatChunk);
    if (m_FormatChunk->IsFloat())
        AddChunk(new CWaveFactChunk(this));
    m_DataChunk = new CWaveDataChunk(buffer, this);
    AddChunk(m_DataChunk);
}

// Starts without chunks, to be filled by Read. The flags are consulted when the data chunk is
// read: without samples it keeps no buffer, and without statistics as well, most widths are just
// summed for the checksum.
CWaveFile::CWaveFile(bool loadSamples, bool computeStatistics)
    : CRiffFile(kWaveFormId), m_LoadSamples(loadSamples), m_ComputeStatistics(computeStatistics)
{
}

// Reads all chunks, then makes up for what their order in the file prevented.
void CWaveFile::Read(CMyStream* stream, bool closeWhenDone, bool notify)
{
    if (!stream)
        return;
    // The base class is told neither to close nor to notify, since the stream may still be needed
    // for the samples and completion has to wait for them.
    CRiffFile::Read(stream, false, false);
    // A data chunk met before its format chunk is read now that the format is known.
    if (m_DataChunk && !m_DataChunk->IsRead() && m_FormatChunk && m_FormatChunk->IsUsable())
    {
        CMyStreamReader reader(stream, m_Aiff ? 1 : 0);
        // The data usually lies behind the current position at this point, so the distance is
        // negative. Where the stream cannot get back there, the check below leaves the samples
        // unread and avoids taking other bytes for sound.
        SkipStreamBytes(stream, static_cast<int64_t>(m_DataChunk->GetDataOffset()) - stream->GetPosition());
        if (stream->GetPosition() == m_DataChunk->GetDataOffset())
            m_DataChunk->ReadData(&reader);
    }
    if (notify && GetChunkCount() > 0)
        OnReadComplete();
    if (closeWhenDone)
        stream->Close();
}

// Remembers the chunk by its kind. The casts match the classes CreateWaveChunk makes for these
// ids, so both lists of ids must be changed together. When a kind occurs twice the later chunk is
// the one kept.
void CWaveFile::OnChunkRead(CRiffChunk* chunk)
{
    switch (chunk->GetId())
    {
    case kFormatChunkId:
    case kAiffCommonChunkId:
        m_FormatChunk = static_cast<CWaveFormatChunk*>(chunk);
        break;
    case kDataChunkId:
    case kAiffSoundChunkId:
        m_DataChunk = static_cast<CWaveDataChunk*>(chunk);
        break;
    case kSamplerChunkId:
    case kAiffInstrumentChunkId:
        m_SamplerChunk = static_cast<CWaveSamplerChunk*>(chunk);
        break;
    case kCueChunkId:
    case kAiffMarkerChunkId:
        m_CueChunk = static_cast<CWaveCueChunk*>(chunk);
        break;
    case kListChunkId:
        m_MetadataChunk = static_cast<CWaveMetadataChunk*>(chunk);
        break;
    default:
        break;
    }
}

void CWaveFile::OnReadComplete()
{
    // "INST" loops name markers (1-based, in file order): turn them into positions.
    if (!m_SamplerChunk || m_SamplerChunk->GetId() != kAiffInstrumentChunkId || !m_CueChunk)
        return;
    // Marker 1 is cue index 0. A number without a marker gives position 0.
    auto position = [&](uint32_t marker) {
        return marker >= 1 && marker <= static_cast<uint32_t>(m_CueChunk->GetCuePointCount())
                   ? m_CueChunk->GetCuePosition(static_cast<int32_t>(marker - 1))
                   : 0u;
    };
    for (int32_t i = 0; i < m_SamplerChunk->GetLoopCount(); ++i)
    {
        // The loop is changed in place, replacing marker numbers by frames. A second pass over the
        // same chunk would take those frames for marker numbers, so this must run once for each
        // file read.
        SWaveLoop& loop = m_SamplerChunk->GetLoop(i);
        loop.start = position(loop.start);
        loop.end = position(loop.end);
    }
}

// A data chunk that was met but could not be read is hidden, so callers can take null as having no
// sample data.
CWaveDataChunk* CWaveFile::GetDataChunk() const
{
    return m_DataChunk && m_DataChunk->IsRead() && m_FormatChunk ? m_DataChunk : nullptr;
}

// Null can also mean that the file was read without keeping its samples; the data chunk then still
// has its frame count and checksum.
CAudioBuffer* CWaveFile::GetAudioBuffer() const
{
    const CWaveDataChunk* data = GetDataChunk();
    return data && m_FormatChunk->IsUsable() ? data->GetAudioBuffer() : nullptr;
}

// Returns the existing chunk if there is one, so points already in the file are kept.
// AddMetadataChunk works the same way.
CWaveCueChunk* CWaveFile::AddCueChunk()
{
    if (!m_CueChunk)
    {
        m_CueChunk = new CWaveCueChunk(this);
        AddChunk(m_CueChunk);
    }
    return m_CueChunk;
}

CWaveMetadataChunk* CWaveFile::AddMetadataChunk()
{
    if (!m_MetadataChunk)
    {
        m_MetadataChunk = new CWaveMetadataChunk(this);
        AddChunk(m_MetadataChunk);
    }
    return m_MetadataChunk;
}

// Sets the root note, tuning and first loop, adding a sampler chunk if the file has none.
void CWaveFile::SetLoop(int32_t unityNote, int32_t fineTune, int32_t loopStart, int32_t loopEnd)
{
    // Negative tunes are stored as the note below plus the rest of a semitone.
    int32_t note = unityNote;
    int32_t tune = std::clamp(fineTune, -99, 99);
    if (tune < 0)
    {
        note -= 1;
        tune += 100;
    }
    // The fraction sits in the top byte, in 1/256 of a semitone. Note 60 with a tune of -25
    // becomes note 59 plus 75 cents, and 75 * 256 / 100 = 192 gives 0xC0000000. The largest tune,
    // 99, gives 253 and so still fits the byte.
    const uint32_t fraction = static_cast<uint32_t>(tune * 256 / 100) << 24;
    if (!m_SamplerChunk)
    {
        const int32_t rate =
            m_FormatChunk ? static_cast<int32_t>(std::min<uint32_t>(m_FormatChunk->GetSampleRate(), INT32_MAX)) : 0;
        m_SamplerChunk = new CWaveSamplerChunk(rate, note, fraction, loopStart, loopEnd, this);
        AddChunk(m_SamplerChunk);
        return;
    }
    SSamplerHeader& header = m_SamplerChunk->GetHeader();
    header.unityNote = static_cast<uint32_t>(note);
    header.pitchFraction = fraction;
    if (m_SamplerChunk->GetLoopCount() == 0)
    {
        if (loopStart < loopEnd)
            m_SamplerChunk->AddLoop(static_cast<uint32_t>(loopStart), static_cast<uint32_t>(loopEnd), 0, 0);
        return;
    }
    // An existing first loop gets the new points and keeps its type and play count. Further loops
    // stay unchanged.
    SWaveLoop& loop = m_SamplerChunk->GetLoop(0);
    loop.start = static_cast<uint32_t>(loopStart);
    loop.end = static_cast<uint32_t>(loopEnd);
}

namespace
{
bool ReadFlacProperties(CMyStream* stream, SSoundFileProperties* properties)
{
    CFlacStreamReader flac(true, true);
    // The result is written only after the stream was decoded, so a failure leaves the caller's
    // properties as they were.
    if (!flac.ReadStream(stream))
        return false;
    *properties = SSoundFileProperties{};
    properties->channels = static_cast<int16_t>(flac.GetChannelCount());
    properties->sampleRate = flac.GetSampleRate();
    properties->bitsPerSample = static_cast<int16_t>(flac.GetBitsPerSample());
    if (const CAudioBuffer* buffer = flac.GetAudioBuffer(); buffer && buffer->GetLength(true) > 0)
    {
        properties->hasData = true;
        properties->frameCount = buffer->GetLength(true);
        properties->dataChecksum = static_cast<uint64_t>(buffer->GetDataChecksum());
        properties->level1 = buffer->GetLevel(0);
        properties->level2 = buffer->GetLevel(1);
    }
    // Note and tuning are reported together with a loop; without one they keep their defaults.
    if (flac.GetLoopStart() < flac.GetLoopEnd())
    {
        properties->hasLoop = true;
        properties->unityNote = static_cast<int32_t>(flac.GetUnityNote());
        // The top byte gives 1/256 semitone units: 0x80000000 becomes 128, half a semitone.
        properties->pitchFraction = static_cast<int32_t>(flac.GetPitchFraction() >> 24);
        properties->loopStart = static_cast<int32_t>(std::min<uint32_t>(flac.GetLoopStart(), INT32_MAX));
        properties->loopEnd = static_cast<int32_t>(std::min<uint32_t>(flac.GetLoopEnd(), INT32_MAX));
        properties->loopType = static_cast<int32_t>(flac.GetLoopType());
        properties->loopPlayCount = static_cast<int32_t>(flac.GetLoopPlayCount());
    }
    return true;
}
} // namespace

// Tells FLAC from chunk files by the first four bytes and fills the properties from the matching
// reader. On false the caller's properties are untouched. True does not promise samples, which
// hasData tells.
bool ReadSoundFileProperties(CMyStream* stream, SSoundFileProperties* properties)
{
    if (!stream || !properties)
        return false;
    char signature[4] = {};
    const int32_t start = stream->GetPosition();
    const bool flac = stream->Read(signature, 4) == 4 && std::memcmp(signature, "fLaC", 4) == 0;
    // The signature test has moved the stream, and both readers need it back where it started,
    // which may be other than 0.
    SkipStreamBytes(stream, static_cast<int64_t>(start) - stream->GetPosition());
    if (flac)
        return ReadFlacProperties(stream, properties);
    // Samples are not kept but their statistics are computed, as the levels below are taken from
    // them.
    CWaveFile wave(false, true);
    // Notification has to be on, since it is what turns AIFF marker numbers into the loop
    // positions reported below. The stream is left open for the caller.
    wave.Read(stream, false, true);
    const CWaveFormatChunk* format = wave.GetFormatChunk();
    if (!format || !format->IsUsable())
        return false;
    *properties = SSoundFileProperties{};
    properties->channels = format->GetChannels();
    properties->sampleRate = static_cast<int32_t>(std::min<uint32_t>(format->GetSampleRate(), INT32_MAX));
    properties->bitsPerSample = format->GetBitsPerSample();
    if (const CWaveDataChunk* data = wave.GetDataChunk())
    {
        properties->hasData = true;
        properties->frameCount = data->GetFrameCount();
        properties->dataChecksum = data->GetDataChecksum();
        properties->level1 = data->GetChannelLevel(0);
        properties->level2 = data->GetChannelLevel(1);
    }
    if (const CWaveCueChunk* cues = wave.GetCueChunk())
        properties->cuePointCount = static_cast<int16_t>(std::min(cues->GetCuePointCount(), 32767));
    // Just the first loop is reported, and the note and tuning depend on there being one.
    if (const CWaveSamplerChunk* sampler = wave.GetSamplerChunk(); sampler && sampler->GetLoopCount() > 0)
    {
        // The two pitch units meet at the same scale: 50 cents give 50 * 256 / 100 = 128, and a
        // sampler fraction of 0x80000000 shifted down by 24 gives 128 too.
        const SSamplerHeader& header = sampler->GetHeader();
        const SWaveLoop& loop = sampler->GetLoop(0);
        properties->hasLoop = true;
        properties->unityNote = static_cast<int32_t>(header.unityNote);
        // In 1/256 semitone: "smpl" holds 2^-32 units, "INST" cents.
        properties->pitchFraction = sampler->GetId() == kAiffInstrumentChunkId
                                        ? static_cast<int32_t>(header.pitchFraction) * 256 / 100
                                        : static_cast<int32_t>(header.pitchFraction >> 24);
        properties->loopStart = static_cast<int32_t>(loop.start);
        properties->loopEnd = static_cast<int32_t>(loop.end);
        properties->loopType = static_cast<int32_t>(loop.type);
        properties->loopPlayCount = static_cast<int32_t>(loop.playCount);
    }
    return true;
}
