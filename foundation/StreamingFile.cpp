/*
 * Plays a sample from disk through a ring of float blocks: Open fills buffer 0, and the last two
 * buffers take turns holding the blocks that follow. Start binds a voice and asks for the first of
 * these, NextBlock for one more at a time, and GetCurrentBlock hands the ring to the bound voice.
 * A request goes from ReadBlock through Push to the reader thread, where Serve fetches raw bytes,
 * and returns through ApplyCompletions to ConvertBlock. One process-wide service holds the thread,
 * the list of live streamers and the shared silence; its thread starts with the first streamer and
 * stops with the last.
 */
#include "foundation/StreamingFile.h"

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Reads are queued by the issuing thread on a lock-free stack, done by one reader thread with
// pread, and handed back through each request's state (release by the reader, acquire by the
// issuer). The issuing thread converts finished reads itself, either when its voice asks for
// its next block or in ServiceStreamingReads, so a block never changes under a voice that plays it.

namespace
{
// Stored in a request when it is issued and compared in ApplyCompletions; it is used for equality
// alone.
uintptr_t ThisThreadTag() { return uintptr_t(pthread_self()); }

int32_t ReadInt24(const uint8_t* b, bool bigEndian)
{
    uint32_t v = bigEndian ? (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2]
                           : (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | b[0];
    // Shifting up by 8 puts bit 23 in the sign position, and the signed shift back copies it down:
    // 0xFFFFFF becomes 0xFFFFFF00 and then -1, 0x800000 becomes -8388608.
    return int32_t(v << 8) >> 8;
}

// Reads up to count bytes at offset, retrying interrupted and short reads; a read that ends early
// (the file is shorter than its data region) leaves the rest to stay silent. Returns the bytes read.
int32_t ReadAt(int fd, uint8_t* target, int32_t count, int64_t offset, int32_t& error)
{
    int32_t done = 0;
    error = 0;
    while (done < count)
    {
        // pread takes its position as an argument, so no seek has to be kept in step between
        // threads. If 3000 of 8192 bytes arrive, the next turn asks for 5192 at offset + 3000.
        ssize_t n = ::pread(fd, target + done, size_t(count - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            error = errno ? errno : EIO;
            break;
        }
        if (n == 0)
            break;
        done += int32_t(n);
    }
    return done;
}
} // namespace

int32_t GetStreamSampleBytes(int32_t format)
{
    // Indexed by EStreamSampleFormat, so the table and the bound below must grow together with the
    // enum. The constructor relies on 0 to detect an unknown format.
    static const int32_t kBytes[] = {1, 1, 2, 2, 3, 3, 4, 4};
    return format >= 0 && format <= kStreamFloat32LE ? kBytes[format] : 0;
}

// Integer formats are divided by half their range, so the lowest value gives -1.0: for unsigned
// 8-bit, 0 gives -1.0, 128 gives 0.0 and 255 gives 0.9921875. Float input passes through unscaled.
bool ConvertStreamSamples(const uint8_t* s, int32_t format, float* t, int32_t count)
{
    switch (format)
    {
    case kStreamUnsigned8:
        for (int32_t i = 0; i < count; ++i)
            t[i] = float(int32_t(s[i]) - 128) * (1.0f / 128.0f);
        return true;
    case kStreamSigned8:
        for (int32_t i = 0; i < count; ++i)
            t[i] = float(int8_t(s[i])) * (1.0f / 128.0f);
        return true;
    case kStreamInt16LE:
        for (int32_t i = 0; i < count; ++i)
            t[i] = float(int16_t(uint16_t(s[2 * i] | (s[2 * i + 1] << 8)))) * (1.0f / 32768.0f);
        return true;
    case kStreamInt16BE:
        for (int32_t i = 0; i < count; ++i)
            t[i] = float(int16_t(uint16_t((s[2 * i] << 8) | s[2 * i + 1]))) * (1.0f / 32768.0f);
        return true;
    case kStreamInt24LE:
    case kStreamInt24BE:
        for (int32_t i = 0; i < count; ++i)
            t[i] = float(ReadInt24(s + 3 * i, format == kStreamInt24BE)) * (1.0f / 8388608.0f);
        return true;
    case kStreamInt32LE:
        for (int32_t i = 0; i < count; ++i)
        {
            int32_t v;
            // Copied bytewise because s carries no alignment guarantee; the value is taken in host
            // byte order, which matches the format on a little-endian machine.
            std::memcpy(&v, s + 4 * i, 4);
            t[i] = float(double(v) * (1.0 / 2147483648.0));
        }
        return true;
    case kStreamFloat32LE:
        for (int32_t i = 0; i < count; ++i)
        {
            float v;
            std::memcpy(&v, s + 4 * i, 4);
            t[i] = std::isfinite(v) ? v : 0.0f; // a damaged file must not blow up the mix
        }
        return true;
    default:
        return false;
    }
}

// The process-wide part: the reader thread, its request stack, the registry that
// ServiceStreamingReads walks and the shared silence.
struct SStreamingService
{
    std::mutex lifeLock; // creation and destruction of streamers only
    int users = 0;
    std::vector<float*> silence; // the largest last; older ones live until the last streamer goes
    int32_t silenceSize = 0;
    std::atomic<const float*> currentSilence{nullptr};

    std::vector<CStreamingFile*> registry;
    // Together with writing, this guards the registry without a lock on the walking side: a walker
    // announces itself before it looks at writing, a writer raises writing before it looks at
    // walkers. Sequential consistency ensures at least one of them sees the other.
    std::atomic<int> walkers{0};
    std::atomic<bool> writing{false};

    // Linked through the requests' own next fields, so queueing allocates nothing; a request may
    // be on the stack only once, which its state guards.
    std::atomic<CStreamingFile::SStreamRead*> requests{nullptr};
    // Reads handed back and not yet converted: an idle service costs one load.
    std::atomic<int> finished{0};
    sem_t wake;
    std::thread reader;
    std::atomic<bool> quit{false};

    SStreamingService() { sem_init(&wake, 0, 0); }
    ~SStreamingService()
    {
        // Covers a process that ends while streamers still exist; otherwise Leave has already
        // joined the thread.
        if (reader.joinable())
        {
            quit.store(true);
            sem_post(&wake);
            reader.join();
        }
        sem_destroy(&wake);
    }

    void Join(CStreamingFile* file, int32_t floats)
    {
        std::lock_guard<std::mutex> guard(lifeLock);
        if (users++ == 0)
        {
            quit.store(false);
            reader = std::thread(&SStreamingService::ReaderLoop, this);
        }
        // Silence must be as long as the largest ring, guard included, since a caller reads it
        // like real blocks. A smaller block is kept rather than freed because a voice may still
        // hold its pointer.
        if (floats > silenceSize)
        {
            float* block = new float[size_t(floats)]();
            silence.push_back(block);
            silenceSize = floats;
            currentSilence.store(block, std::memory_order_release);
        }
        BeginWrite();
        registry.push_back(file);
        EndWrite();
    }

    void Leave(CStreamingFile* file)
    {
        std::lock_guard<std::mutex> guard(lifeLock);
        BeginWrite();
        registry.erase(std::remove(registry.begin(), registry.end(), file), registry.end());
        EndWrite();
        if (--users == 0)
        {
            // quit is set before the post, so the woken reader is sure to see it. A leftover
            // semaphore count merely gives a later reader an empty turn.
            quit.store(true);
            sem_post(&wake);
            reader.join();
            currentSilence.store(nullptr, std::memory_order_release);
            for (float* block : silence)
                delete[] block;
            silence.clear();
            silenceSize = 0;
        }
    }

    // A writer waits until no walker is inside; walkers never wait, they skip a turn.
    void BeginWrite()
    {
        writing.store(true, std::memory_order_seq_cst);
        while (walkers.load(std::memory_order_seq_cst) != 0)
            std::this_thread::yield();
    }
    void EndWrite() { writing.store(false, std::memory_order_seq_cst); }

    void Walk()
    {
        // The count covers reads of all threads and is raised just before a request turns to state
        // 2, so a walk may find nothing of its own yet; the read is then picked up on a later
        // walk.
        if (finished.load(std::memory_order_acquire) == 0)
            return;
        walkers.fetch_add(1, std::memory_order_seq_cst);
        if (!writing.load(std::memory_order_seq_cst))
            for (CStreamingFile* file : registry)
                file->ApplyCompletions();
        walkers.fetch_sub(1, std::memory_order_seq_cst);
    }

    void Push(CStreamingFile::SStreamRead* read)
    {
        CStreamingFile::SStreamRead* head = requests.load(std::memory_order_relaxed);
        // A failed exchange reloads head, so next is linked again on each try. Release publishes
        // the request's plain fields to the reader, which detaches the whole stack at once and
        // never pops single entries.
        do
            read->next = head;
        while (!requests.compare_exchange_weak(head, read, std::memory_order_release, std::memory_order_relaxed));
        sem_post(&wake);
    }

    void ReaderLoop()
    {
        for (;;)
        {
            while (sem_wait(&wake) != 0 && errno == EINTR)
            {
            }
            // One exchange can take several requests while each has posted the semaphore, so later
            // wakes may find an empty list; that is harmless.
            CStreamingFile::SStreamRead* list = requests.exchange(nullptr, std::memory_order_acquire);
            // The stack gives newest first; serve in the order asked.
            CStreamingFile::SStreamRead* ordered = nullptr;
            // Requests pushed as A, B, C arrive as C, B, A; moving each to the front of ordered
            // restores A, B, C.
            while (list)
            {
                CStreamingFile::SStreamRead* next = list->next;
                list->next = ordered;
                ordered = list;
                list = next;
            }
            while (ordered)
            {
                CStreamingFile::SStreamRead* read = ordered;
                ordered = read->next; // the request is not touched after it is handed back
                Serve(read);
            }
            // Leaves only once the stack is empty, so a queued request still gets its answer
            // before the thread ends.
            if (quit.load() && !requests.load())
                return;
        }
    }

    void Serve(CStreamingFile::SStreamRead* read)
    {
        CStreamingFile* file = read->owner;
        int32_t done = 0;
        int32_t error = 0;
        // A cancelled request skips the disk but is still handed back, because WaitForReads waits
        // for its state to leave 1.
        if (read->cancelled.load(std::memory_order_acquire))
            error = ECANCELED;
        else
        {
            uint8_t* target = file->m_Raw + size_t(read->buffer) * size_t(file->m_BytesPerBlock);
            done = ReadAt(file->m_File, target, read->requested, read->offset, error);
        }
        read->transferred = done;
        read->error = error;
        // Counted before the state is published: the issuer subtracts only after it sees state 2,
        // so the count cannot drop below zero. The release store must stay last, as it hands
        // transferred, error and the raw bytes to the issuer.
        finished.fetch_add(1, std::memory_order_relaxed);
        read->state.store(2, std::memory_order_release);
    }
};

namespace
{
SStreamingService g_Service;
}

void ServiceStreamingReads() { g_Service.Walk(); }

CStreamingFile::CStreamingFile(const char* path, int64_t dataStart, int64_t dataLength, int32_t samplesPerBlock,
                               int32_t bufferCount, int32_t format, int64_t loopStart, int64_t loopEnd)
{
    StrCopy(m_Path, path ? path : "", int(sizeof(m_Path)) - 1);
    m_Format = GetStreamSampleBytes(format) ? format : kStreamInt16LE;
    m_BytesPerSample = GetStreamSampleBytes(m_Format);
    m_SamplesPerBlock = std::max<int32_t>(1, samplesPerBlock);
    m_BytesPerBlock = m_SamplesPerBlock * m_BytesPerSample;
    // Three is the minimum: one buffer for the preloaded block and two that alternate.
    m_BufferCount = std::max<int32_t>(3, bufferCount);
    m_DataStart = std::max<int64_t>(0, dataStart);
    m_DataEnd = m_DataStart + std::max<int64_t>(0, dataLength);
    m_CurrentOffset = m_DataStart;
    m_CurrentBuffer = 0;
    m_LoopStart = loopStart;
    m_LoopEnd = loopEnd;
    int32_t floats = m_BufferCount * m_SamplesPerBlock + kGuardSamples;
    m_Blocks = new float[size_t(floats)]();
    m_Raw = new uint8_t[size_t(m_BufferCount) * size_t(m_BytesPerBlock)]();
    m_Reads = new SStreamRead[size_t(m_BufferCount)];
    for (int32_t i = 0; i < m_BufferCount; ++i)
    {
        m_Reads[i].owner = this;
        m_Reads[i].buffer = i;
    }
    // From here on a walk may reach this streamer, so the arrays and request owners must already
    // be set up.
    g_Service.Join(this, floats);
    Open();
}

CStreamingFile::~CStreamingFile()
{
    // The order matters: reads must end before the raw buffer goes, and the streamer must leave
    // the registry before its requests are freed, or a walk could touch them.
    CloseFile();
    g_Service.Leave(this);
    delete[] m_Reads;
    delete[] m_Raw;
    delete[] m_Blocks;
}

bool CStreamingFile::Open()
{
    if (m_File >= 0)
        return true;
    m_File = OpenRegularFile(ToSystemPath(m_Path).c_str(), O_RDONLY);
    if (m_File < 0)
    {
        LogText("Streaming file does not open: ", 2);
        LogLine(m_Path, 2);
        return false;
    }
    // The first block is read here, on the creating thread, so a note can start at once.
    int32_t bytes = int32_t(std::min<int64_t>(m_BytesPerBlock, m_DataEnd - m_DataStart));
    int32_t error = 0;
    int32_t done = ReadAt(m_File, m_Raw, bytes, m_DataStart, error);
    // A failed or short read still counts as opened; the block is then silent in whole or in part.
    ConvertBlock(error, done, 0, m_DataStart);
    return true;
}

void CStreamingFile::WaitForReads()
{
    // All requests are cancelled before any is waited for, so at most the read already being
    // served costs disk time. The descriptor can be closed afterwards because no request is left
    // in state 1.
    for (int32_t i = 0; i < m_BufferCount; ++i)
        m_Reads[i].cancelled.store(true, std::memory_order_release);
    for (int32_t i = 0; i < m_BufferCount; ++i)
        while (m_Reads[i].state.load(std::memory_order_acquire) == 1)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    for (int32_t i = 0; i < m_BufferCount; ++i)
    {
        // A finished read is dropped unconverted, yet must be taken off the service's count, or
        // every later walk would go through the registry for nothing.
        if (m_Reads[i].state.exchange(0, std::memory_order_acq_rel) == 2)
            g_Service.finished.fetch_sub(1, std::memory_order_relaxed);
        m_Reads[i].cancelled.store(false, std::memory_order_relaxed);
    }
}

void CStreamingFile::CloseFile()
{
    WaitForReads();
    if (m_File >= 0)
        ::close(m_File);
    m_File = -1;
}

bool CStreamingFile::HasPendingReads() const
{
    // State 2 counts as pending too, so this stays true until the issuing thread has converted the
    // block.
    for (int32_t i = 0; i < m_BufferCount; ++i)
        if (m_Reads[i].state.load(std::memory_order_acquire) != 0)
            return true;
    return false;
}

bool CStreamingFile::ReadBlock(int32_t byteCount)
{
    SStreamRead& read = m_Reads[m_CurrentBuffer];
    if (m_File < 0)
        return false;
    if (read.state.load(std::memory_order_acquire) != 0)
    {
        // The disk is a whole block late: play silence rather than stale audio.
        std::fill_n(m_Blocks + size_t(m_CurrentBuffer) * size_t(m_SamplesPerBlock), m_SamplesPerBlock, 0.0f);
        return false;
    }
    read.offset = m_CurrentOffset;
    read.requested = std::clamp(byteCount, 0, m_BytesPerBlock);
    read.transferred = 0;
    read.error = 0;
    read.issuer.store(ThisThreadTag(), std::memory_order_relaxed);
    // Set before the push; afterwards the reader might already have stored 2, and this would
    // overwrite it.
    read.state.store(1, std::memory_order_relaxed);
    g_Service.Push(&read);
    return true;
}

bool CStreamingFile::QueueNextBlock(int64_t remaining)
{
    int32_t count = int32_t(std::min<int64_t>(m_BytesPerBlock, remaining));
    bool queued = ReadBlock(count);
    // The offset advances even when nothing was queued, so a late disk costs one block of sound
    // but the stream keeps pace with the voice.
    m_CurrentOffset += count;
    return queued;
}

void CStreamingFile::ApplyCompletions()
{
    uintptr_t self = ThisThreadTag();
    for (int32_t i = 0; i < m_BufferCount; ++i)
    {
        SStreamRead& read = m_Reads[i];
        if (read.state.load(std::memory_order_acquire) != 2 || read.issuer.load(std::memory_order_relaxed) != self)
            continue;
        ConvertBlock(read.error, read.transferred, read.buffer, read.offset);
        // Freed only after conversion, since state 0 lets ReadBlock reuse the request and its raw
        // bytes.
        read.state.store(0, std::memory_order_release);
        g_Service.finished.fetch_sub(1, std::memory_order_relaxed);
    }
}

void CStreamingFile::ConvertBlock(int32_t error, int32_t bytes, int32_t buffer, int64_t fileOffset)
{
    if (buffer < 0 || buffer >= m_BufferCount)
        return;
    float* target = m_Blocks + size_t(buffer) * size_t(m_SamplesPerBlock);
    if (error != 0)
    {
        // The guard mirrors buffer 1; any other buffer's silence stops at its own end.
        std::fill_n(target, m_SamplesPerBlock, 0.0f);
        if (buffer == 1)
            std::fill_n(m_Blocks + size_t(m_BufferCount) * size_t(m_SamplesPerBlock), kGuardSamples, 0.0f);
        return;
    }
    bytes = std::clamp(bytes, 0, m_BytesPerBlock);
    // True only when the block stops exactly at the end of the data; an error returns earlier and
    // leaves the flag as it was.
    m_EndReached = fileOffset + bytes == m_DataEnd;
    // A trailing partial sample is dropped. With 1024 samples of 16 bits per block, a last read of
    // 500 bytes gives 250 samples and 774 zeros.
    int32_t samples = bytes / m_BytesPerSample;
    const uint8_t* raw = m_Raw + size_t(buffer) * size_t(m_BytesPerBlock);
    ConvertStreamSamples(raw, m_Format, target, samples);
    std::fill(target + samples, target + m_SamplesPerBlock, 0.0f);
    if (buffer == 1)
    {
        float* guard = m_Blocks + size_t(m_BufferCount) * size_t(m_SamplesPerBlock);
        const int32_t mirrored = std::min(kGuardSamples, m_SamplesPerBlock);
        std::copy_n(target, mirrored, guard);
        std::fill(guard + mirrored, guard + kGuardSamples, 0.0f);
    }
}

bool CStreamingFile::Start(const void* voice)
{
    ApplyCompletions();
    m_CurrentBuffer = m_BufferCount - 3;
    m_SilenceCountdown = 2;
    m_Owner = voice;
    m_EndReached = false;
    // With three buffers this is block 1, to be read into buffer 1; block 0 is already in buffer
    // 0.
    m_CurrentOffset = m_DataStart + int64_t(m_BytesPerBlock) * (m_BufferCount - 2);
    if (m_File < 0)
        return false;
    m_CurrentBuffer = m_BufferCount - 2;
    int64_t remaining = m_DataEnd - m_CurrentOffset;
    if (remaining <= 0)
    {
        // This call blanks one of the two alternating buffers, so one is left for NextBlock to
        // blank.
        m_SilenceCountdown = 1;
        ConvertBlock(0, 0, m_CurrentBuffer, m_CurrentOffset);
        return false;
    }
    return QueueNextBlock(remaining);
}

bool CStreamingFile::NextBlock(const void* voice)
{
    if (voice != m_Owner || m_File < 0)
        return false;
    // Must come before the refill: a finished read keeps its buffer in state 2, and ReadBlock
    // would refuse it.
    ApplyCompletions();
    // With three buffers the index runs 1, 2, 1, 2, and buffer 0 is never refilled.
    if (++m_CurrentBuffer >= m_BufferCount)
        m_CurrentBuffer = m_BufferCount - 2;
    int64_t remaining = m_DataEnd - m_CurrentOffset;
    if (remaining <= 0)
    {
        // Past the end, each alternating buffer is blanked once; after that both are silent and no
        // more work is needed.
        if (m_SilenceCountdown > 0)
        {
            --m_SilenceCountdown;
            ConvertBlock(0, 0, m_CurrentBuffer, m_CurrentOffset);
        }
        return false;
    }
    return QueueNextBlock(remaining);
}

bool CStreamingFile::PrimeAt(const void* voice, int64_t block)
{
    if (voice != m_Owner || m_File < 0 || block < 0 || m_BufferCount != 3)
        return false;
    ApplyCompletions();
    for (int32_t i = 1; i < m_BufferCount; ++i)
        if (m_Reads[i].state.load(std::memory_order_acquire) != 0)
            return false;
    // Block k >= 1 lives in buffer 1 + (k - 1) % 2; the stream stands as after entering `block`.
    auto bufferOf = [](int64_t k) { return int32_t(1 + ((k - 1) & 1)); };
    m_EndReached = false;
    m_SilenceCountdown = 2;
    // For block 4, block 4 goes to buffer 2 and block 5 to buffer 1, leaving the offset at block 6
    // for the next NextBlock. For block 0 the loop runs once, for block 1, which matches the state
    // after Start.
    for (int64_t k = std::max<int64_t>(1, block); k <= block + 1; ++k)
    {
        m_CurrentBuffer = bufferOf(k);
        m_CurrentOffset = m_DataStart + int64_t(m_BytesPerBlock) * k;
        const int64_t remaining = m_DataEnd - m_CurrentOffset;
        if (remaining <= 0)
        {
            --m_SilenceCountdown;
            ConvertBlock(0, 0, m_CurrentBuffer, m_CurrentOffset);
            continue;
        }
        QueueNextBlock(remaining);
    }
    return true;
}

const float* CStreamingFile::GetCurrentBlock(const void* caller)
{
    // The null test matters before Start, when m_Owner is null as well and would match a null
    // caller.
    if (caller != m_Owner || !caller)
        return g_Service.currentSilence.load(std::memory_order_acquire);
    ApplyCompletions();
    return m_Blocks;
}
