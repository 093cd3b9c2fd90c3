#include "hosts/standalone/WavFileWriter.h"
#include "foundation/ByteOrder.h"

#include <cstring>

namespace
{
// The stdio buffer: about three seconds of 16-bit stereo at 96 kHz, so the audio thread rarely meets the disk.
constexpr size_t kBufferBytes = 1 << 20;
} // namespace

CWavFileWriter::~CWavFileWriter()
{
    Close();
}

int CWavFileWriter::Open(const char* path, int rate, int bits, int channels)
{
    Close();
    if (!path || !*path || rate <= 0 || bits <= 0 || bits % 8 != 0 || channels <= 0)
        return 1;
    m_file = std::fopen(path, "wb");
    if (!m_file)
        return 1;
    if (m_buffer.size() != kBufferBytes)
        m_buffer.assign(kBufferBytes, 0);
    std::setvbuf(m_file, m_buffer.data(), _IOFBF, m_buffer.size());
    m_frameBytes = bits / 8 * channels;
    m_dataBytes = 0;
    m_error = false;

    // RIFF header, the 18-byte "fmt " chunk and the "data" chunk's header; sizes are fixed up at Close.
    uint8_t header[46] = {};
    std::memcpy(header, "RIFF", 4);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    StoreLittleEndian32(header + 16, 18);
    StoreLittleEndian16(header + 20, 1);
    StoreLittleEndian16(header + 22, static_cast<uint32_t>(channels));
    StoreLittleEndian32(header + 24, static_cast<uint32_t>(rate));
    StoreLittleEndian32(header + 28, static_cast<uint32_t>(rate) * static_cast<uint32_t>(bits) * static_cast<uint32_t>(channels) / 8);
    StoreLittleEndian16(header + 32, static_cast<uint32_t>(bits * channels / 8));
    StoreLittleEndian16(header + 34, static_cast<uint32_t>(bits));
    StoreLittleEndian16(header + 36, 0);
    std::memcpy(header + 38, "data", 4);
    StoreLittleEndian32(header + 4, 38);
    if (std::fwrite(header, 1, sizeof(header), m_file) != sizeof(header) || std::fflush(m_file) != 0)
    {
        std::fclose(m_file);
        m_file = nullptr;
        m_buffer.clear();
        return 1;
    }
    return 0;
}

int CWavFileWriter::Write(const void* buffer, int frames)
{
    if (!m_file || !buffer || frames < 0)
    {
        m_error = true;
        return kWriteFailed;
    }
    const uint64_t bytes = static_cast<uint64_t>(frames) * static_cast<uint64_t>(m_frameBytes);
    if (m_dataBytes + bytes > m_limit)
        return kWriteFull;
    if (std::fwrite(buffer, 1, static_cast<size_t>(bytes), m_file) != bytes)
    {
        m_error = true;
        return kWriteFailed;
    }
    m_dataBytes += bytes;
    return 0;
}

int CWavFileWriter::Close()
{
    if (!m_file)
        return 0;
    int result = 0;
    uint8_t size[4];
    // Only whole frames that reached the file are counted; after a failed write the file holds what it holds.
    StoreLittleEndian32(size, static_cast<uint32_t>(m_dataBytes + 38));
    if (std::fseek(m_file, 4, SEEK_SET) != 0 || std::fwrite(size, 1, 4, m_file) != 4)
        result = 1;
    StoreLittleEndian32(size, static_cast<uint32_t>(m_dataBytes));
    if (std::fseek(m_file, 42, SEEK_SET) != 0 || std::fwrite(size, 1, 4, m_file) != 4)
        result = 1;
    if (std::fclose(m_file) != 0)
        result = 1;
    // The stdio buffer stays for the next recording: Close may run on the audio thread.
    m_file = nullptr;
    return result;
}
