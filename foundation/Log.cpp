/*
 * Gives each logging thread its own text file and keeps the logs in one locked table. LogText and
 * its siblings drop messages below the threshold, then ask GetThreadLog for the calling thread's
 * CLog, which is cached in thread-local storage and looked up or created under the lock otherwise.
 * A CLog collects one line in a buffer and writes it out when the next line begins or the log
 * closes. Emptying the table bumps s_generation, which makes the cached pointers stale. The rest
 * purges, zips and closes the log files.
 */
#include "foundation/Log.h"
#include "foundation/Files.h"
#include "foundation/Folders.h"
#include "foundation/Platform.h"
#include "foundation/Text.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

namespace
{
struct SLogger
{
    CLock lock;
    CLog* table[kMaxLogs] = {};
    int count = 0;
    char prefix[64] = {};
    // Set once the table has been emptied: a thread that logs again appends to
    // its file of this run instead of emptying it.
    bool reopen = false;
    // Closed logs are kept, never freed: a thread may still hold its pointer.
    std::vector<CLog*> retired;
};

std::atomic<int> s_threshold{LOG_NORMAL};
// Bumped when the table is emptied so threads drop their cached log.
std::atomic<uint32_t> s_generation{0};
// Set when the module ends: logging stops instead of touching the freed table. Trivially
// destructible, so it stays valid for destructors that run later.
std::atomic<bool> s_loggerGone{false};

// The table lives as long as the module: a plug-in library unloaded by its host frees it and
// every log with it (the module's threads have ended by then), so repeated loads leave nothing.
struct SLoggerOwner
{
    SLogger* logger = new SLogger;
    ~SLoggerOwner()
    {
        {
            CLockScope scope(logger->lock);
            // Stored before the generation is bumped: a thread that sees the new generation drops
            // its cached log, and then also sees this flag and gets null from Logger.
            s_loggerGone.store(true, std::memory_order_release);
            s_generation.fetch_add(1, std::memory_order_release);
            for (int i = 0; i < logger->count; ++i)
                delete logger->table[i];
            for (CLog* log : logger->retired)
                delete log;
            logger->count = 0;
            logger->retired.clear();
        }
        // The lock is a member of the logger, so the scope above has to end before this delete.
        delete logger;
        logger = nullptr;
    }
};

// The flag is tested before the static is reached, because the static is already destroyed once
// the flag is set. The first call creates the table.
SLogger* Logger()
{
    if (s_loggerGone.load(std::memory_order_acquire))
        return nullptr;
    static SLoggerOwner owner;
    return owner.logger;
}
thread_local CLog* t_log = nullptr;
thread_local uint32_t t_generation = 0;

void BuildPrefix(char* prefix)
{
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. Numbers are not
    // zero-padded: 14:07:09 becomes "1479".
    std::string text = "Log-" + std::to_string(local.tm_year + 1900) + std::to_string(local.tm_mon + 1) +
                       std::to_string(local.tm_mday) + "-" + std::to_string(local.tm_hour) +
                       std::to_string(local.tm_min) + std::to_string(local.tm_sec) + "-";
    StrCopy(prefix, text.c_str(), 63);
}
} // namespace

CLog::CLog(uint32_t threadId) : m_threadId(threadId)
{
    m_buffer[0] = 0;
}

CLog::~CLog()
{
    if (m_file)
        fclose(m_file);
}

void CLog::Open(const char* path, const char* mode)
{
    m_file = OpenStdioFile(path, mode);
}

// Empties the buffer even when there is no file. The fflush hands the line to the system at once,
// so it outlives a crash of the process.
void CLog::FlushLine()
{
    if (m_count > 0 && m_file)
    {
        fwrite(m_buffer, 1, static_cast<size_t>(m_count), m_file);
        fflush(m_file);
    }
    m_count = 0;
    m_buffer[0] = 0;
}

void CLog::Append(const char* text)
{
    // Stops one short of the buffer size to leave room for the terminator; whatever does not fit
    // in the line is dropped.
    for (const char* p = text; *p && m_count < kLogLineSize - 1; ++p)
        m_buffer[m_count++] = *p;
    m_buffer[m_count] = 0;
}

// Runs before each piece of text but acts only on the first of a line: it writes out the previous
// line, still waiting in the buffer, and starts the new one with thread id, tick count and tabs.
void CLog::BeginLine()
{
    if (!m_lineStart)
        return;
    m_lineStart = false;
    int32_t ticks = static_cast<int32_t>(GetTickCountMs());
    FlushLine();
    std::string prefix = std::to_string(m_threadId) + "\t" + std::to_string(ticks) + "\t";
    Append(prefix.c_str());
}

void CLog::Write(const char* text)
{
    if (!m_file)
        return;
    // Comes before the null check, so a null text still opens a line with its prefix.
    BeginLine();
    if (!text)
        return;
    Append(text);
    size_t n = strlen(text);
    // Only a newline at the very end of the text ends the line; one in the middle is copied and
    // gets no prefix after it.
    if (n > 0 && text[n - 1] == '\n')
        m_lineStart = true;
}

void CLog::WriteInt(int value)
{
    Write(std::to_string(value).c_str());
}

void CLog::WriteFloat(double value)
{
    // "%f" writes out all the integer digits, 309 for the largest double, so a small buffer would
    // cut the number.
    char text[512];
    snprintf(text, sizeof(text), "%f", value);
    Write(text);
}

void CLog::WriteLine(const char* text)
{
    if (!m_file)
        return;
    if (text)
        Write(text);
    Write("\n");
}

void CLog::Close()
{
    if (!m_file)
        return;
    // Ends a half-written line first, so that the closing message gets a line and prefix of its
    // own.
    if (!m_lineStart && m_count > 0)
        Write("\n");
    m_lineStart = true;
    Write("End logging\n");
    // No later line will push the closing message out of the buffer, so it is flushed here.
    FlushLine();
    fclose(m_file);
    // A thread may still hold this log's pointer; with m_file null, its later writes return early.
    m_file = nullptr;
}

CLog* GetThreadLog()
{
    uint32_t generation = s_generation.load(std::memory_order_acquire);
    // The usual path, taken without the lock: the cached log holds as long as the table has not
    // been emptied since.
    if (t_log && t_generation == generation)
        return t_log;
    SLogger* owned = Logger();
    if (!owned)
        return nullptr;
    SLogger& logger = *owned;
    CLockScope scope(logger.lock);
    if (s_loggerGone.load(std::memory_order_acquire))
        return nullptr;
    // Read again under the lock, because CloseAllLogs bumps it while holding the lock; the cached
    // log and its generation therefore belong together.
    generation = s_generation.load(std::memory_order_acquire);
    uint32_t id = GetThreadId();
    for (int i = 0; i < logger.count; ++i)
    {
        if (logger.table[i]->GetThreadId() == id)
        {
            t_log = logger.table[i];
            t_generation = generation;
            return t_log;
        }
    }
    // With the table full, a new thread gets no log and its messages are dropped. Nothing is
    // cached, so it looks again at each message.
    if (logger.count >= kMaxLogs)
        return nullptr;
    CLog* log = new (std::nothrow) CLog(id);
    if (!log)
        return nullptr;
    // Built once and kept when the logs are closed, so a thread that logs again comes back to the
    // same file name, which the "a" mode below relies on.
    if (!logger.prefix[0])
        BuildPrefix(logger.prefix);
    std::string shared = GetSharedFilesFolder();
    std::string folder = GetLogFolder();
    if (!FolderExists(shared.c_str()))
        CreateFolderRecursive(shared.c_str());
    if (!FolderExists(folder.c_str()))
        CreateFolderRecursive(folder.c_str());
    char hex[16];
    snprintf(hex, sizeof(hex), "%x", id);
    std::string path = folder + "/" + logger.prefix + hex + ".txt";
    log->Open(path.c_str(), logger.reopen ? "a" : "w+");
    // Entered even if the file did not open: the log then ignores writes, and the thread does not
    // retry the open at each message.
    logger.table[logger.count++] = log;
    t_log = log;
    t_generation = generation;
    return log;
}

void LogText(const char* text, int level)
{
    // Tested before GetThreadLog, so a dropped message never creates a log file.
    if (level < s_threshold.load(std::memory_order_relaxed))
        return;
    if (CLog* log = GetThreadLog())
        log->Write(text);
}

void LogInt(int value, int level)
{
    if (level < s_threshold.load(std::memory_order_relaxed))
        return;
    if (CLog* log = GetThreadLog())
        log->WriteInt(value);
}

void LogFloat(double value, int level)
{
    if (level < s_threshold.load(std::memory_order_relaxed))
        return;
    if (CLog* log = GetThreadLog())
        log->WriteFloat(value);
}

void LogLine(const char* text, int level)
{
    if (level < s_threshold.load(std::memory_order_relaxed))
        return;
    if (CLog* log = GetThreadLog())
        log->WriteLine(text);
}

void SetLogThreshold(int threshold)
{
    s_threshold.store(threshold, std::memory_order_relaxed);
}

int GetLogThreshold()
{
    return s_threshold.load(std::memory_order_relaxed);
}

// The match is exact and case-sensitive; null or an unknown word gives LOG_NORMAL.
int LogThresholdFromText(const char* text)
{
    if (!text)
        return LOG_NORMAL;
    if (strcmp(text, "verbose") == 0)
        return LOG_DETAIL;
    if (strcmp(text, "normal") == 0)
        return LOG_NORMAL;
    if (strcmp(text, "errors") == 0)
        return LOG_ERROR;
    if (strcmp(text, "disabled") == 0)
        return LOG_DISABLED;
    return LOG_NORMAL;
}

void PurgeOldLogs()
{
    std::string folder = GetLogFolder();
    if (!FolderExists(folder.c_str()))
        return;
    std::vector<char*> files;
    ListFiles(folder.c_str(), "txt", files);
    int64_t now = static_cast<int64_t>(time(nullptr));
    // Every thread of every run writes a file: besides the 48 hours, the folder is bounded by
    // count and size, newest kept. This run's own files are never removed.
    char own[64] = {};
    // The prefix is copied under the lock, since another thread may be building it. It stays empty
    // if nothing has been logged yet, and then no file counts as this run's own.
    if (SLogger* logger = Logger())
    {
        CLockScope scope(logger->lock);
        std::memcpy(own, logger->prefix, sizeof(own));
    }
    struct SKept
    {
        std::string path;
        int64_t time, size;
    };
    std::vector<SKept> kept;
    for (char* file : files)
    {
        const int64_t modified = GetFileModificationTime(file);
        if (now - modified > 172800)
            RemoveFile(file);
        else
        {
            const char* name = std::strrchr(file, '/');
            name = name ? name + 1 : file;
            if (!own[0] || std::strncmp(name, own, std::strlen(own)) != 0)
                kept.push_back({file, modified, GetFileSizeBytes(file)});
        }
    }
    FreeTextVector(files);
    std::sort(kept.begin(), kept.end(), [](const SKept& a, const SKept& b) {
        // Newest first; equal times are ordered by path so that the choice of files does not
        // depend on the listing order.
        return a.time != b.time ? a.time > b.time : a.path > b.path;
    });
    int64_t total = 0;
    for (size_t i = 0; i < kept.size(); ++i)
    {
        // Removed files stay in the total, so once the size limit is passed each older file goes
        // too. A negative size counts as 0 and cannot lower the total.
        total += std::max<int64_t>(kept[i].size, 0);
        if (static_cast<int>(i) >= kMaxKeptLogFiles || total > kMaxKeptLogBytes)
            RemoveFile(kept[i].path.c_str());
    }
}

bool ZipLogs(const char* destination)
{
    if (!destination)
        return false;
    if (GetLogThreshold() <= LOG_NORMAL)
    {
        // LogText leaves the line open, so the destination lands on the same line.
        LogText("Zip lop files to path: ", LOG_NORMAL);
        LogLine(destination, LOG_NORMAL);
    }
    std::vector<char*> files;
    std::string folder = GetLogFolder();
    ListFiles(folder.c_str(), "txt", files);
    bool ok = AddFilesToZip(destination, files);
    FreeTextVector(files);
    return ok;
}

void CloseAllLogs()
{
    SLogger* owned = Logger();
    if (!owned)
        return;
    SLogger& logger = *owned;
    CLockScope scope(logger.lock);
    for (int i = 0; i < logger.count; ++i)
    {
        logger.table[i]->Close();
        logger.retired.push_back(logger.table[i]);
        logger.table[i] = nullptr;
    }
    logger.count = 0;
    logger.reopen = true;
    // Bumped with the lock still held, after the table is emptied, so a thread that finds its
    // cache stale waits and then registers a new log.
    s_generation.fetch_add(1, std::memory_order_release);
}

CLogScope::CLogScope(const char* name, const char* detail) : m_start(GetMicroseconds())
{
    m_name[0] = 0;
    m_detail[0] = 0;
    StrCopy(m_name, name, sizeof(m_name) - 1);
    StrCopy(m_detail, detail, sizeof(m_detail) - 1);
}

CLogScope::~CLogScope()
{
    m_end = static_cast<uint64_t>(GetMicroseconds());
}

// Reads the clock at each call, so it can be asked repeatedly while the scope is still open.
double CLogScope::GetElapsedMicroseconds() const
{
    return GetMicroseconds() - m_start;
}
