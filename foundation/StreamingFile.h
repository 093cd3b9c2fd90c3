// Streams one sample's data region from disk for one voice: the first block is read when the
// streamer is made, later blocks are read ahead by a reader thread and converted to float on the
// thread that asked for them (ServiceStreamingReads), so the audio thread never waits for disk.
#pragma once

#include <atomic>
#include <cstdint>


// Sample formats of streamed data.
enum EStreamSampleFormat : int32_t
{
    kStreamUnsigned8 = 0,
    kStreamSigned8 = 1,
    kStreamInt16LE = 2,
    kStreamInt16BE = 3,
    kStreamInt24LE = 4,
    kStreamInt24BE = 5,
    kStreamInt32LE = 6, // 32-bit integer
    kStreamFloat32LE = 7,
};

// Bytes per sample of a format index; 0 for an unknown index.
int32_t GetStreamSampleBytes(int32_t format);
// Converts count samples of a format to float; false for an unknown index.
bool ConvertStreamSamples(const uint8_t* source, int32_t format, float* target, int32_t count);

class CStreamingFile
{
public:
    // Values after the last buffer that repeat the start of buffer 1: an 8-tap read of stereo
    // frames near the end of buffer 2 reads on into them.
    static constexpr int32_t kGuardSamples = 64;

    CStreamingFile(const char* path, int64_t dataStart, int64_t dataLength, int32_t samplesPerBlock,
                   int32_t bufferCount, int32_t format, int64_t loopStart, int64_t loopEnd);
    // Waits for reads still in flight before anything is freed.
    ~CStreamingFile();
    CStreamingFile(const CStreamingFile&) = delete;
    CStreamingFile& operator=(const CStreamingFile&) = delete;

    // Opens the file and reads the first block into buffer 0 at once.
    bool Open();
    // Binds the streamer to a voice and requests the block after the preloaded one; true when
    // a read was issued.
    bool Start(const void* voice);
    // The bound voice enters its next block: the buffer after the one now playing is refilled.
    bool NextBlock(const void* voice);
    // Readies the ring for the bound voice to go on in block `block` (counted from the file's
    // first; 0 is the one that stays): that block and the one after it are read into the
    // buffers they take, as if the voice had played up to there. False, with nothing changed,
    // while a read of either buffer is still under way (ask again later) or for another voice.
    bool PrimeAt(const void* voice, int64_t block);
    // The converted blocks back to back, then the guard samples, for the bound voice; the shared
    // silence for anyone else.
    const float* GetCurrentBlock(const void* caller);
    int32_t GetBlockFrames() const { return m_SamplesPerBlock; }
    int32_t GetBufferCount() const { return m_BufferCount; }
    int32_t GetCurrentBuffer() const { return m_CurrentBuffer; }
    bool IsEndReached() const { return m_EndReached; }
    bool HasFile() const { return m_File >= 0; }
    int64_t GetLoopStart() const { return m_LoopStart; }
    int64_t GetLoopEnd() const { return m_LoopEnd; }
    const char* GetPath() const { return m_Path; }
    // True while a read issued by this streamer has not been converted yet.
    bool HasPendingReads() const;

    // Queues a read of byteCount bytes at the current offset into the current buffer; false
    // when it could not be queued (that buffer's previous read is still under way).
    bool ReadBlock(int32_t byteCount);
    // Turns a finished read into float samples of its block (error: the block goes silent).
    void ConvertBlock(int32_t error, int32_t bytes, int32_t buffer, int64_t fileOffset);
    // Converts the reads this thread issued that have finished.
    void ApplyCompletions();
    void CloseFile();

    // One read request: buffer, offset and size, its state and result.
    struct SStreamRead
    {
        CStreamingFile* owner = nullptr;
        int32_t buffer = 0;
        int64_t offset = 0;
        int32_t requested = 0;
        int32_t transferred = 0;
        int32_t error = 0;
        std::atomic<uintptr_t> issuer{0};
        std::atomic<int32_t> state{0}; // 0 free, 1 with the reader, 2 finished, not converted
        std::atomic<bool> cancelled{false};
        SStreamRead* next = nullptr;
    };

private:
    // Queues the read of the next block (at most the bytes remaining) and moves the offset past it.
    bool QueueNextBlock(int64_t remaining);
    friend struct SStreamingService;
    void WaitForReads();

    int m_File = -1;
    SStreamRead* m_Reads = nullptr;
    uint8_t* m_Raw = nullptr; // bufferCount raw blocks
    float* m_Blocks = nullptr; // bufferCount * samplesPerBlock + guard
    int64_t m_CurrentOffset = 0;
    int32_t m_SamplesPerBlock = 0;
    int32_t m_BytesPerSample = 0;
    int32_t m_BytesPerBlock = 0;
    int32_t m_CurrentBuffer = 0;
    int64_t m_DataStart = 0;
    int64_t m_DataEnd = 0;
    int64_t m_LoopStart = -1;
    int64_t m_LoopEnd = -1;
    int32_t m_BufferCount = 3;
    int32_t m_SilenceCountdown = 0;
    bool m_EndReached = false;
    int32_t m_Format = 0;
    char m_Path[512] = {};
    const void* m_Owner = nullptr; // the voice bound to the ring, known only by address
};

// Converts the finished reads that the calling thread issued. The audio thread calls it at the
// end of every block; it never blocks, locks or allocates.
void ServiceStreamingReads();
