// Writes the standalone program's recording: a RIFF "WAVE" file with an 18-byte "fmt " chunk and a
// "data" chunk of interleaved PCM, its sizes fixed up when it is closed. Write runs on the audio thread
// and goes through a large stdio buffer.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

class CWavFileWriter
{
public:
    // Write's results besides 0: a failed write, and a block that would carry the file past the 32-bit
    // sizes (the recording is then to be closed as it is).
    static constexpr int kWriteFailed = 4;
    static constexpr int kWriteFull = 5;
    // The largest "data" chunk whose RIFF size (data + 38) still fits 32 bits.
    static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 38;

    CWavFileWriter() = default;
    ~CWavFileWriter();
    CWavFileWriter(const CWavFileWriter&) = delete;
    CWavFileWriter& operator=(const CWavFileWriter&) = delete;

    // 0 on success, 1 when the file or its header cannot be written (nothing is left open).
    int Open(const char* path, int rate, int bits, int channels);
    // 0 on success, kWriteFailed or kWriteFull; frames of interleaved samples.
    int Write(const void* buffer, int frames);
    // 0 on success, 1 when the sizes could not be written; the file is closed either way.
    int Close();

    bool IsOpen() const { return m_file != nullptr; }
    bool HasError() const { return m_error; }
    uint64_t GetDataBytes() const { return m_dataBytes; }
    // Tests lower the limit to reach it without writing gigabytes.
    void SetDataLimit(uint64_t bytes) { m_limit = bytes; }

private:
    std::FILE* m_file {nullptr};
    std::vector<char> m_buffer;
    int m_frameBytes {0};
    uint64_t m_dataBytes {0};
    uint64_t m_limit {kMaxDataBytes};
    bool m_error {false};
};
