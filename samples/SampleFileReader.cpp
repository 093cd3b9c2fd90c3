/*
 * Reads RIFF, AIFF and FLAC data into the fields of a reader and converts the samples to floats in
 * one buffer that is kept from file to file. Read and ReadArchiveEntry clear the old fields, run
 * the parser and end in FinishRead, which derives name, tempo and frame layout. With loadSamples
 * false the same path runs but stops short of the sample data. A true result means that the source
 * was opened, not that its format can be used, so callers must also look at usable. Each read
 * replaces the last one's fields; users of the shared reader hold its lock until they have copied
 * what they need.
 */
#include "samples/SampleFileReader.h"

#include "foundation/Archive.h"
#include "foundation/Files.h"
#include "foundation/Stream.h"
#include "samples/FlacDecoder.h"
#include "samples/RiffFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace
{
// The buffer is never smaller than this, which FinishRead relies on when it clears 2048 floats
// without growing it.
constexpr int64_t kInitialSamples = 16384;
// Samples repeated behind the end. Buffers are sized with room for twice as many.
constexpr int32_t kGuardSamples = 16;
constexpr int32_t kMaxChannels = 256;

// Ids as the four bytes stand in the file.
constexpr uint32_t FileId(const char (&id)[5])
{
    // The first character goes to the top byte, so "RIFF" is 0x52494646 on a machine of either
    // byte order.
    return (static_cast<uint32_t>(static_cast<uint8_t>(id[0])) << 24) | (static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(id[3]));
}

// An id's place here is its slot in texts, so the order has to agree with indices such as
// kTextTempo.
const uint32_t kTextIds[kSampleFileTextCount] = {FileId("IBPM"), FileId("ICMT"), FileId("ICOP"), FileId("INAM"),
                                                  FileId("IPRD"), FileId("ISRC"), FileId("ISBJ"), FileId("ITMS")};

bool ReadBytes(CMyStream* stream, void* out, int64_t count)
{
    // True only for the full count; a negative count is refused before the stream is asked.
    return count >= 0 && stream->Read(out, static_cast<int32_t>(count)) == count;
}

uint32_t Read32(CMyStream* stream, bool bigEndian)
{
    // Zeroed first, so bytes missing at the end of the stream count as 0. Putting the value
    // together by shifts makes it independent of the machine's byte order.
    uint8_t b[4] = {};
    ReadBytes(stream, b, 4);
    return bigEndian ? (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]
                     : (uint32_t(b[3]) << 24) | (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | b[0];
}

uint16_t Read16(CMyStream* stream, bool bigEndian)
{
    uint8_t b[2] = {};
    ReadBytes(stream, b, 2);
    return static_cast<uint16_t>(bigEndian ? (b[0] << 8) | b[1] : (b[1] << 8) | b[0]);
}

int64_t Position(CMyStream* stream)
{
    return stream->GetPosition();
}

int64_t BytesLeft(CMyStream* stream)
{
    // Never negative, so that a chunk size limited by it is not negative either.
    return std::max<int64_t>(static_cast<int64_t>(stream->GetSize()) - stream->GetPosition(), 0);
}

void SeekTo(CMyStream* stream, int64_t position)
{
    // The distance can be negative: Read goes back to byte 0 after its look at the magic, and
    // ReadChunks goes back to deferred sample data.
    SkipStreamBytes(stream, position - stream->GetPosition());
}

// Orders the bytes from lowest to highest and widens them with their sign. Float samples pass
// through as bit patterns, which Convert reads. IsFormatUsable lets through 1 to 4 and 8 bytes, so
// the default case is always 8.
int64_t RawValue(const uint8_t* b, int32_t bytes, bool bigEndian, bool signedBytes)
{
    uint8_t v[8];
    for (int32_t i = 0; i < bytes; ++i)
        v[i] = bigEndian ? b[bytes - 1 - i] : b[i];
    switch (bytes)
    {
    case 1:
        // One-byte samples are signed in AIFF and run from 0 to 255 around 128 in WAV.
        return signedBytes ? static_cast<int8_t>(v[0]) : v[0];
    case 2:
        return static_cast<int16_t>(v[0] | (v[1] << 8));
    case 3:
        // The three bytes go to the top of the word and are shifted back down, which copies the
        // sign: FF FF FF becomes 0xFFFFFF00 and then -1.
        return static_cast<int32_t>((uint32_t(v[0]) << 8) | (uint32_t(v[1]) << 16) | (uint32_t(v[2]) << 24)) >> 8;
    case 4:
        return static_cast<int32_t>(uint32_t(v[0]) | (uint32_t(v[1]) << 8) | (uint32_t(v[2]) << 16) | (uint32_t(v[3]) << 24));
    default:
    {
        uint64_t u = 0;
        for (int i = 7; i >= 0; --i)
            u = (u << 8) | v[i];
        return static_cast<int64_t>(u);
    }
    }
}

float Convert(int64_t raw, int32_t bytes, bool signedBytes, bool floatSamples)
{
    switch (bytes)
    {
    case 1:
        // Moves the middle to zero: 128 gives 0.0 and 0 gives -1.0.
        return signedBytes ? static_cast<float>(raw) / 128.0f : static_cast<float>(raw - 128) / 128.0f;
    case 2:
        return static_cast<float>(raw) / 32768.0f;
    case 3:
        // Full scale lands slightly beyond 1: 8388607 gives about 1.000015.
        return static_cast<float>(raw) * (1.0f / 8388480.0f);
    case 4:
    {
        // 32-bit integers keep their top 24 bits and convert as 24-bit samples do.
        if (!floatSamples)
            return static_cast<float>(static_cast<int32_t>(raw) >> 8) * (1.0f / 8388480.0f);
        // All exponent bits set means infinity or NaN. Such a value becomes 0, since a single one
        // would spoil every sum and filter that it enters.
        const uint32_t bits = static_cast<uint32_t>(raw);
        if ((bits & 0x7F800000u) == 0x7F800000u)
            return 0.0f;
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    default:
    {
        const uint64_t bits = static_cast<uint64_t>(raw);
        double d;
        std::memcpy(&d, &bits, 8);
        return std::isfinite(d) ? static_cast<float>(d) : 0.0f;
    }
    }
}
} // namespace

CSampleFileReader& GetSharedSampleFileReader()
{
    // Built at the first call. All users share its one buffer and one set of fields, and this
    // function takes no lock: the caller does.
    static CSampleFileReader reader;
    return reader;
}

CSampleFileReader::CSampleFileReader()
{
    GrowSamples(kInitialSamples);
    std::memset(samples, 0, static_cast<size_t>(sampleCapacity) * sizeof(float));
}

CSampleFileReader::~CSampleFileReader()
{
    // Frees the texts. The two buffers need their own ways of release: samples comes from aligned
    // new and m_Bytes from realloc.
    Reset();
    ::operator delete[](samples, std::align_val_t(64));
    std::free(m_Bytes);
}

// Does not keep the old contents: the new buffer is all zeros. It has to be called before samples
// are written, which is why ReadFlac grows its buffer by itself while decoding.
void CSampleFileReader::GrowSamples(int64_t count)
{
    if (count <= sampleCapacity)
        return;
    float* grown = static_cast<float*>(::operator new[](static_cast<size_t>(count) * sizeof(float), std::align_val_t(64)));
    std::memset(grown, 0, static_cast<size_t>(count) * sizeof(float));
    ::operator delete[](samples, std::align_val_t(64));
    samples = grown;
    sampleCapacity = count;
}

bool CSampleFileReader::IsFormatUsable() const
{
    // More channels than any sample source has: a damaged header, not a file to size buffers by.
    if (format.channels <= 0 || format.channels > kMaxChannels || format.sampleRate == 0 || format.blockAlign == 0 || format.bitsPerSample < 8 ||
        format.blockAlign % format.channels != 0)
        return false;
    // The size comes from the block and not from bitsPerSample, so 24 bits stored in 4 bytes are
    // read as 32-bit samples. 16-bit stereo has block 4 and gives 2; sizes of 5 to 7 bytes are
    // refused.
    const int32_t bytes = format.blockAlign / format.channels;
    return (bytes >= 1 && bytes <= 4) || bytes == 8;
}

// Clears the results of the last read but keeps samples, m_Bytes and their capacities, so reading
// many files one after another seldom allocates.
void CSampleFileReader::Reset()
{
    dataSize = 0;
    sampleCount = 0;
    usable = 0;
    hasSamplerData = hasLoop = 0;
    floatSamples = 0;
    firstLoop = {};
    samplerHeader = {};
    isAiff = 0;
    markerCount = 0;
    cueCount = 0;
    tempo = 0;
    valueSum = 0;
    checksum = 0;
    format = {};
    formType = 0;
    m_LoopBeginMarker = m_LoopEndMarker = 0;
    for (char*& text : texts)
    {
        // The texts are owned by the reader and come from calloc.
        std::free(text);
        text = nullptr;
    }
    markers.clear();
    cuePoints.clear();
}

// On false nothing has been reset, and the fields are still those of the read before, so they must
// not be taken for this file's.
bool CSampleFileReader::Read(const char* path, bool loadSamples)
{
    std::unique_ptr<CMyStream> stream(path ? OpenFileStreamForReading(path) : nullptr);
    if (!stream || !stream->IsOpen())
        return false;
    Reset();
    char magic[4] = {};
    // FLAC is told by its first four bytes and not by the file's extension.
    const bool flac = stream->Read(magic, 4) == 4 && std::memcmp(magic, "fLaC", 4) == 0;
    SeekTo(stream.get(), 0);
    if (flac)
        ReadFlac(stream.get(), loadSamples);
    else
    {
        ReadChunks(stream.get(), loadSamples);
        usable = IsFormatUsable() ? 1 : 0;
    }
    stream->Close();
    FinishRead(path);
    return true;
}

// The decoder hands the stream's description to onInfo and then interleaved samples to onBlock;
// either returns false when it wants no more. usable is set here and not by IsFormatUsable, so
// depths from 4 bits up are accepted.
void CSampleFileReader::ReadFlac(CMyStream* stream, bool loadSamples)
{
    usable = 0;
    int64_t wanted = -1; // samples the stream states; 0 when unknown
    int64_t converted = 0;
    const auto onInfo = [&](const void* m) {
        const uint64_t total = FlacGetInfo(m, kFlacInfoTotalSamples);
        const int32_t channels = static_cast<int32_t>(FlacGetInfo(m, kFlacInfoChannels));
        const int32_t bits = static_cast<int32_t>(FlacGetInfo(m, kFlacInfoBitsPerSample));
        const uint32_t rate = static_cast<uint32_t>(FlacGetInfo(m, kFlacInfoSampleRate));
        // Totals past 32-bit counts refuse the file rather than size buffers from them.
        const int32_t blockAlign = channels * ((bits + 7) / 8);
        // The 64 below INT32_MAX leave room for the guard samples. channels is tested first
        // because a negative one would turn huge in the unsigned products.
        if (channels < 1 || rate == 0 || bits < 4 || total * static_cast<uint64_t>(channels) > INT32_MAX - 64 ||
            total * static_cast<uint64_t>(blockAlign) > INT32_MAX)
            return false;
        format.formatTag = 1;
        format.channels = static_cast<int16_t>(channels);
        format.sampleRate = rate;
        format.bitsPerSample = static_cast<int16_t>(bits);
        // Whole bytes for each sample: 20 bits take 3, so a stereo block is 6. dataSize is thus
        // the size of the unpacked data, not of the stream.
        format.blockAlign = static_cast<uint16_t>(blockAlign);
        format.byteRate = format.blockAlign * rate;
        dataSize = static_cast<int32_t>(total * static_cast<uint64_t>(blockAlign));
        sampleCount = static_cast<int32_t>(total * static_cast<uint64_t>(channels));
        firstLoop = {};
        firstLoop.start = static_cast<uint32_t>(FlacGetInfo(m, kFlacInfoLoopStart));
        firstLoop.end = static_cast<uint32_t>(FlacGetInfo(m, kFlacInfoLoopEnd));
        firstLoop.type = static_cast<uint32_t>(FlacGetInfo(m, kFlacInfoLoopType));
        firstLoop.playCount = static_cast<uint32_t>(FlacGetInfo(m, kFlacInfoLoopPlayCount));
        hasLoop = firstLoop.start < firstLoop.end ? 1 : 0;
        usable = 1;
        if (!loadSamples)
            return false;
        // Setting wanted tells the code after decoding that samples were asked for and the format
        // accepted. Until then it stays -1, and a header-only read keeps the stated totals.
        wanted = sampleCount;
        return true;
    };
    const auto onBlock = [&](const int32_t* block, int32_t count) {
        // With a stated total, samples beyond it are cut off; with an unknown one the 32-bit count
        // sets the limit.
        const int64_t room = wanted > 0 ? wanted - converted : INT32_MAX - 64 - converted;
        const int64_t keep = std::min<int64_t>(count, room);
        // The buffer grows with what is decoded, never from the stated total alone.
        if (converted + keep + 2 * kGuardSamples > sampleCapacity)
        {
            // Doubles the buffer, but not past the stated total. At capacity 16384 with 100000
            // samples wanted, a block that brings the count to 18000 gives need 32768.
            const int64_t need = std::max<int64_t>(converted + keep, std::min<int64_t>(2 * sampleCapacity, wanted > 0 ? wanted : INT32_MAX - 64));
            // Adds between 288 and 543 to need, so the guard always fits: 32768 becomes 33280.
            const int64_t capacity = ((need + 31) / 256) * 256 + 512;
            // If memory runs out, decoding ends and the samples converted so far are kept in the
            // old buffer.
            float* grown = static_cast<float*>(::operator new[](static_cast<size_t>(capacity) * sizeof(float), std::align_val_t(64), std::nothrow));
            if (!grown)
                return false;
            std::memcpy(grown, samples, static_cast<size_t>(converted) * sizeof(float));
            std::memset(grown + converted, 0, static_cast<size_t>(capacity - converted) * sizeof(float));
            ::operator delete[](samples, std::align_val_t(64));
            samples = grown;
            sampleCapacity = capacity;
        }
        const int32_t bits = format.bitsPerSample;
        // The same factors as in Convert, so 24-bit and 16-bit samples come out at the same level
        // from FLAC and from WAV.
        const float scale = FlacConvertedBits(bits) == 24 ? 1.0f / 8388480.0f : 1.0f / 32768.0f;
        for (int64_t i = 0; i < keep; ++i)
        {
            const int32_t raw = FlacSampleValue(block[i], bits);
            samples[converted] = static_cast<float>(raw) * scale;
            valueSum += static_cast<uint32_t>(raw);
            // The shift depends on the position, so equal samples in another order give another
            // checksum.
            checksum += static_cast<uint64_t>(static_cast<int64_t>(raw)) << (converted & 15);
            ++converted;
        }
        return !(wanted > 0 && converted >= wanted);
    };
    DecodeFlacStream(stream, 8, onInfo, onBlock);
    // Left at -1 when the format was refused or when only the header was wanted.
    if (wanted < 0)
        return;
    // What was decoded counts: a cut stream gives the frames it holds.
    const int64_t frames = converted / format.channels;
    // Samples of an incomplete last frame are dropped: 1001 stereo samples leave 500 frames and
    // 1000 samples.
    sampleCount = static_cast<int32_t>(frames * format.channels);
    dataSize = static_cast<int32_t>(frames * format.blockAlign);
    // Never reallocates after decoding, which would lose the samples: onBlock has already kept 32
    // places free behind them.
    GrowSamples(sampleCount + 2 * kGuardSamples);
    // The beginning is repeated behind the end. With fewer than 16 samples source and target
    // overlap, hence memmove.
    std::memmove(samples + sampleCount, samples, kGuardSamples * sizeof(float));
}

// Goes straight to ReadChunks without a look for the FLAC magic. As in Read, a false result leaves
// the fields of the previous read in place.
bool CSampleFileReader::ReadArchiveEntry(SArchiveEntry* entry, bool loadSamples)
{
    // The member's stream ends at the member's end: chunks and data are cut there.
    if (!entry || !entry->archive)
        return false;
    // The entry stream does not tell whether its archive opened: try the archive file first.
    FILE* archiveFile = OpenStdioFile(entry->archive->GetPath(), "rb");
    if (!archiveFile)
        return false;
    std::fclose(archiveFile);
    std::unique_ptr<CMyStream> stream(OpenArchiveEntryStream(entry));
    if (!stream)
        return false;
    Reset();
    ReadChunks(stream.get(), loadSamples);
    usable = IsFormatUsable() ? 1 : 0;
    stream->Close();
    // One byte longer than the entry's field and zeroed, so the name ends properly even if it
    // fills the field.
    char name[sizeof(entry->name) + 1] = {};
    std::memcpy(name, entry->name, sizeof(entry->name));
    FinishRead(name);
    return true;
}

// Walks the file as one flat row of chunks, each with a 4-byte id and a 4-byte size. Containers
// are not skipped, so the chunks inside them simply come next. An AIFF or AIFC form turns the
// sizes of all following chunks to big-endian.
void CSampleFileReader::ReadChunks(CMyStream* stream, bool loadSamples)
{
    bool bigEndian = false;
    // Sample data met before the format is read once the format is known: chunks may come in
    // any order.
    int64_t deferredStart = -1, deferredSize = 0;
    bool deferredBigEndian = false, dataRead = false;
    // Each chunk read replaces the samples of an earlier one. A deferred chunk is used only if no
    // other was read by the end of the walk.
    auto sampleData = [&](int64_t size, bool big) {
        if (IsFormatUsable())
        {
            ReadSampleData(stream, size, big, loadSamples);
            dataRead = true;
        }
        else
        {
            deferredStart = Position(stream);
            deferredSize = size;
            deferredBigEndian = big;
        }
    };
    uint8_t header[8];
    while (ReadBytes(stream, header, 8))
    {
        // The cast merely suits the parameter type of FileId, which looks at four characters.
        const uint32_t id = FileId(reinterpret_cast<const char(&)[5]>(header));
        const uint32_t stated = bigEndian ? (uint32_t(header[4]) << 24) | (uint32_t(header[5]) << 16) |
                                                (uint32_t(header[6]) << 8) | header[7]
                                          : (uint32_t(header[7]) << 24) | (uint32_t(header[6]) << 16) |
                                                (uint32_t(header[5]) << 8) | header[4];
        // A stated size never reaches past the bytes the file holds.
        const int64_t size = std::min<int64_t>(stated, BytesLeft(stream));
        const int64_t start = Position(stream);
        // Chunks are padded to even lengths: one of 5 bytes ends 6 bytes after its start.
        const int64_t end = start + size + (size & 1);
        if (id == FileId("RIFF") || id == FileId("LIST"))
        {
            // Only the 4-byte type is consumed. The continue passes by the seek to the chunk's
            // end, which would jump over everything that the container holds.
            const uint32_t type = Read32(stream, false);
            if (id == FileId("RIFF"))
                formType = type;
            continue;
        }
        if (id == FileId("FORM"))
        {
            formType = Read32(stream, true);
            // AIFC holds the same big-endian chunks as AIFF.
            if (formType == FileId("AIFF") || formType == FileId("AIFC"))
            {
                bigEndian = true;
                isAiff = 1;
            }
            continue;
        }
        if (id == FileId("fmt "))
        {
            // The extensible format names its samples' kind in the first two bytes of its sub-format.
            uint8_t b[26] = {};
            // Fields missing from a short chunk stay 0, and IsFormatUsable then refuses the
            // format.
            ReadBytes(stream, b, size >= 26 ? 26 : std::min<int64_t>(size, 16));
            format.formatTag = static_cast<uint16_t>(b[0] | (b[1] << 8));
            format.channels = static_cast<int16_t>(b[2] | (b[3] << 8));
            format.sampleRate = uint32_t(b[4]) | (uint32_t(b[5]) << 8) | (uint32_t(b[6]) << 16) | (uint32_t(b[7]) << 24);
            format.byteRate = uint32_t(b[8]) | (uint32_t(b[9]) << 8) | (uint32_t(b[10]) << 16) | (uint32_t(b[11]) << 24);
            format.blockAlign = static_cast<uint16_t>(b[12] | (b[13] << 8));
            format.bitsPerSample = static_cast<int16_t>(b[14] | (b[15] << 8));
            floatSamples = format.formatTag == 3 || (format.formatTag == 0xFFFE && size >= 26 && (b[24] | (b[25] << 8)) == 3);
        }
        else if (id == FileId("COMM") && size >= 18)
        {
            format.channels = static_cast<int16_t>(Read16(stream, true));
            Read32(stream, true); // frames: the sound chunk's size decides
            format.bitsPerSample = static_cast<int16_t>(Read16(stream, true));
            uint8_t rate[10];
            ReadBytes(stream, rate, 10);
            // The rate is a big-endian 80-bit float, while ExtendedToDouble gets it with its
            // lowest byte first.
            std::reverse(rate, rate + 10);
            const double hz = ExtendedToDouble(rate);
            // Rates outside 32 bits, and NaN, become 0 and make the format unusable; converting
            // such a double directly would be undefined.
            format.sampleRate = hz >= 1.0 && hz < 4294967296.0 ? static_cast<uint32_t>(hz) : 0;
            // Samples are stored in whole bytes: 12 bits take 2.
            const int32_t bytes = (std::max<int32_t>(format.bitsPerSample, 0) + 7) / 8;
            // A negative channel count ends as 0 and is refused later. 12-bit stereo gives 2 × 2 =
            // 4.
            format.blockAlign = static_cast<uint16_t>(std::clamp<int32_t>(bytes * format.channels, 0, 0xFFFF));
            format.byteRate = format.blockAlign * format.sampleRate;
            format.formatTag = 1;
            // Plain AIFF samples are integers; AIFC names float samples by its compression type.
            floatSamples = 0;
            if (size >= 22 && formType == FileId("AIFC"))
            {
                char type[4] = {};
                ReadBytes(stream, type, 4);
                floatSamples = std::memcmp(type, "fl32", 4) == 0 || std::memcmp(type, "FL32", 4) == 0;
            }
        }
        else if (id == FileId("data") || id == FileId("atad"))
            sampleData(size, false);
        else if (id == FileId("SSND"))
        {
            // Two 32-bit fields stand before the samples, hence the size less 8.
            Read32(stream, true);
            Read32(stream, true);
            sampleData(std::max<int64_t>(size - 8, 0), true);
        }
        else if (id == FileId("cue "))
        {
            Read32(stream, false); // the size decides the count
            // A 4-byte count and then 24 bytes for each point: a chunk of 52 bytes holds 2.
            const int64_t count = size >= 4 ? (size - 4) / 24 : 0;
            cueCount = static_cast<uint32_t>(count);
            cuePoints.reserve(static_cast<size_t>(count) + 1);
            for (int64_t i = 0; i < count; ++i)
            {
                SCuePoint p;
                // Fills the point as six consecutive 32-bit values, so SCuePoint must keep exactly
                // these fields in file order. The same holds for samplerHeader and firstLoop in
                // the "smpl" branch.
                uint32_t* v = &p.id;
                for (int j = 0; j < 6; ++j)
                    v[j] = Read32(stream, false);
                // Makes the list begin at the sample's start when the first cue lies later.
                // cueCount does not include this extra point, so cuePoints can be one longer.
                if (i == 0 && p.sampleOffset > 0)
                    cuePoints.push_back({0, 0, 0, 0, 0, 0});
                cuePoints.push_back(p);
            }
        }
        else if (id == FileId("MARK") && size >= 2)
        {
            // A marker takes at least 7 bytes: 2 for its id, 4 for its position and 1 for the
            // length of its name.
            const uint16_t count = Read16(stream, bigEndian);
            // Only the markers the chunk holds.
            for (uint32_t i = 0; i < count && start + size - Position(stream) >= 7; ++i)
            {
                SAiffMarker marker = {};
                marker.id = Read16(stream, bigEndian);
                marker.position = Read32(stream, bigEndian);
                uint8_t length = 0;
                ReadBytes(stream, &length, 1);
                const int64_t nameBytes = std::min<int64_t>(length, start + size - Position(stream));
                char name[256] = {};
                ReadBytes(stream, name, nameBytes);
                std::memcpy(marker.name, name, 63);
                // The length byte and the name together are padded to an even size: a name of 4
                // takes 5 bytes and one more, a name of 5 needs none.
                if (!(length & 1))
                    SkipStreamBytes(stream, std::min<int64_t>(1, start + size - Position(stream)));
                markers.push_back(marker);
            }
            markerCount = static_cast<uint16_t>(markers.size());
            // The instrument chunk may come before the markers. Its loop could not be resolved
            // then and is resolved now.
            if (hasSamplerData && hasLoop)
                ApplyInstrumentLoop();
        }
        else if (id == FileId("smpl") && size >= 36)
        {
            uint32_t* v = &samplerHeader.manufacturer;
            for (int j = 0; j < 9; ++j)
                v[j] = Read32(stream, false);
            hasSamplerData = 1;
            // Nine values take 36 bytes and one loop another 24, hence 60. Just the first loop is
            // read.
            hasLoop = samplerHeader.loopCount != 0 && size >= 60;
            if (hasLoop)
            {
                uint32_t* l = &firstLoop.cuePointId;
                for (int j = 0; j < 6; ++j)
                    l[j] = Read32(stream, false);
            }
        }
        else if (id == FileId("INST") && size >= 20)
        {
            int8_t bytes[6];
            ReadBytes(stream, bytes, 6);
            Read16(stream, bigEndian); // gain
            Read16(stream, bigEndian); // play mode
            m_LoopBeginMarker = static_cast<int16_t>(Read16(stream, bigEndian));
            m_LoopEndMarker = static_cast<int16_t>(Read16(stream, bigEndian));
            // Sign-extended before being stored unsigned, so a detune of -50 can be recovered by a
            // cast back to a signed type.
            samplerHeader.unityNote = static_cast<uint32_t>(static_cast<int32_t>(bytes[0]));
            samplerHeader.pitchFraction = static_cast<uint32_t>(static_cast<int32_t>(bytes[1]));
            hasSamplerData = 1;
            // A marker number of 0 or less means no loop. If the markers are still to come, both
            // ends are 0 for now, and the "MARK" branch sets them later.
            if (m_LoopBeginMarker > 0 && m_LoopEndMarker > 0)
            {
                hasLoop = 1;
                firstLoop.type = 0;
                firstLoop.playCount = 0;
                ApplyInstrumentLoop();
            }
        }
        else
        {
            for (int32_t slot = 0; slot < kSampleFileTextCount; ++slot)
                if (id == kTextIds[slot])
                    ReadInfoText(stream, size, slot);
        }
        // Whatever a chunk's reading consumed, the next chunk starts after its padded data.
        SeekTo(stream, end);
        // The stream ended before the chunk did, for instance without the pad byte of an odd last
        // chunk.
        if (Position(stream) < end)
            break;
    }
    // The format may still be unusable or missing here; ReadSampleData then notes the offset and
    // sets dataSize to 0.
    if (deferredStart >= 0 && !dataRead)
    {
        SeekTo(stream, deferredStart);
        ReadSampleData(stream, deferredSize, deferredBigEndian, loadSamples);
    }
}

void CSampleFileReader::ApplyInstrumentLoop()
{
    auto position = [&](int32_t marker) {
        // Marker numbers count places in the list from 1, so 2 is markers[1]. A number outside the
        // list gives position 0.
        return marker >= 1 && marker <= static_cast<int32_t>(markers.size()) ? markers[static_cast<size_t>(marker - 1)].position
                                                                              : 0u;
    };
    if (m_LoopBeginMarker > 0 && m_LoopEndMarker > 0)
    {
        firstLoop.start = position(m_LoopBeginMarker);
        firstLoop.end = position(m_LoopEndMarker);
    }
}

void CSampleFileReader::ReadInfoText(CMyStream* stream, int64_t size, int32_t slot)
{
    // The same id may occur twice; the later text replaces the earlier one.
    std::free(texts[slot]);
    // The size includes the closing zero, so "120" is stored as 4 bytes and 3 are read. calloc's
    // extra zero byte ends the text, and an empty chunk gives an empty text.
    const int64_t length = std::max<int64_t>(size - 1, 0);
    texts[slot] = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
    if (texts[slot])
        ReadBytes(stream, texts[slot], length);
}

// Notes where the data lies and how long it is, and with loadSamples also converts it. In a
// header-only read the caller skips the data afterwards by seeking to the chunk's end.
void CSampleFileReader::ReadSampleData(CMyStream* stream, int64_t size, bool bigEndian, bool loadSamples)
{
    dataOffset = static_cast<uint32_t>(Position(stream));
    dataSize = static_cast<int32_t>(size);
    valueSum = 0;
    checksum = 0;
    if (!loadSamples || !IsFormatUsable())
    {
        // Data of an unusable format is not sized: the file is unusable.
        if (!IsFormatUsable())
            dataSize = 0;
        else
            sampleCount = static_cast<int32_t>(size / (format.blockAlign / format.channels));
        return;
    }
    const int32_t bytesPerSample = format.blockAlign / format.channels;
    if (size > m_ByteCapacity)
    {
        // Rounded up to whole kilobytes: 5000 bytes ask for 5120.
        const int64_t capacity = ((size - 1) / 1024) * 1024 + 1024;
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(m_Bytes, static_cast<size_t>(capacity)));
        if (!grown)
        {
            // realloc leaves the old block untouched on failure, so m_Bytes and its capacity still
            // agree. The empty data then becomes silence in FinishRead.
            dataSize = 0;
            sampleCount = 0;
            return;
        }
        m_Bytes = grown;
        m_ByteCapacity = capacity;
    }
    const int64_t read = std::max<int32_t>(stream->Read(m_Bytes, static_cast<int32_t>(size)), 0);
    const int64_t count = read / bytesPerSample;
    // Counts what really arrived, in whole samples: 1003 bytes of 16-bit data give 501 samples and
    // 1002 bytes.
    dataSize = static_cast<int32_t>(count * bytesPerSample);
    sampleCount = static_cast<int32_t>(count);
    // Has to come before the conversion, since GrowSamples drops the old contents.
    if (count + 2 * kGuardSamples > sampleCapacity)
        GrowSamples(((count + 31) / 256) * 256 + 512);
    const bool signedBytes = isAiff != 0;
    for (int64_t i = 0; i < count; ++i)
    {
        const int64_t raw = RawValue(m_Bytes + i * bytesPerSample, bytesPerSample, bigEndian, signedBytes);
        samples[i] = Convert(raw, bytesPerSample, signedBytes, floatSamples != 0);
        valueSum += static_cast<uint32_t>(raw);
        // The same position-dependent sum as for FLAC, taken over the raw values and not the
        // floats.
        checksum += static_cast<uint64_t>(raw) << (i & 15);
    }
    // Guard samples for interpolation past the end.
    std::memmove(samples + count, samples, kGuardSamples * sizeof(float));
}

// Works on fields that both parsers have filled, so it must run last. It changes some of them too:
// the sample rate can be replaced, and an empty file gets silent data.
void CSampleFileReader::FinishRead(const char* path)
{
    tempo = texts[kTextTempo] ? std::atoi(texts[kTextTempo]) : 0;
    frameCount = frameLength = 0;
    isAuto = 0;
    const char* name = path ? path : "";
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    std::memset(fileName, 0, sizeof(fileName));
    std::strncpy(fileName, name, sizeof(fileName) - 1);
    // "auto" as the part before the extension of a name of three parts or more.
    std::vector<std::string> parts(1);
    for (const char* p = fileName; *p; ++p)
        if (*p == '.')
            parts.emplace_back();
        else
            parts.back() += *p;
    // "pad.auto.wav" has the parts pad, auto and wav and qualifies; "auto.wav" has only two and
    // does not.
    if (parts.size() >= 3 && parts[parts.size() - 2] == "auto")
        isAuto = 1;

    const int64_t frames = format.blockAlign > 0 ? dataSize / format.blockAlign : 0;
    if (!usable)
    {
        // An unusable file gives silence and keeps its format as read.
        frameLength = 2048;
        frameCount = 1;
        dataSize = 0;
        sampleCount = 0;
        std::memset(samples, 0, 2048 * sizeof(float));
        return;
    }
    // The first rule that fits decides. 8192 frames with a loop 0 ... 1024 give 8 frames of 1024,
    // without the loop 4 of 2048. The first three rules also set the rate to 44100, and that is
    // the rate which callers see. Files of over 4096 frames that fit no rule keep 0 for both
    // values.
    if (isAuto)
    {
        frameLength = 2048;
        frameCount = 1;
        format.sampleRate = 44100;
    }
    else if (hasLoop && firstLoop.start == 0 && firstLoop.end > 0 && frames % firstLoop.end == 0)
    {
        frameLength = static_cast<int32_t>(firstLoop.end);
        frameCount = static_cast<int32_t>(std::min<int64_t>(frames / firstLoop.end, INT32_MAX));
        format.sampleRate = 44100;
    }
    else if (frames % 2048 == 0)
    {
        frameLength = 2048;
        frameCount = static_cast<int32_t>(frames / 2048);
        format.sampleRate = 44100;
    }
    else if (frames <= 4096)
    {
        frameLength = static_cast<int32_t>(frames);
        frameCount = 1;
    }
    // Limits the count alone; frameLength and the data stay as they are.
    frameCount = std::min(frameCount, 256);
    // Also catches a failed buffer allocation. For 16-bit stereo this gives 8192 bytes and 4096
    // samples.
    if (dataSize == 0)
    {
        // 2048 silent frames of the file's channels, with their guard.
        dataSize = format.blockAlign * 2048;
        frameCount = 1;
        frameLength = 2048;
        const int64_t count = static_cast<int64_t>(format.channels) * 2048;
        sampleCount = static_cast<int32_t>(count);
        GrowSamples(count + 2 * kGuardSamples);
        std::memset(samples, 0, static_cast<size_t>(count + kGuardSamples) * sizeof(float));
    }
}
