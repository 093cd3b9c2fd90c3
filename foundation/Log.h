// Per-thread plain-text log files in the public files folder's "Logs", filtered by
// level against one process-wide threshold. A line reads:
// thread id TAB tick count TAB text LF. A finished line is written to the file when
// its thread starts the next one (or the logs are closed).
#pragma once
#include "foundation/Lock.h"

#include <cstdint>
#include <cstdio>

constexpr int LOG_DETAIL = 0;
constexpr int LOG_NORMAL = 1;
constexpr int LOG_ERROR = 2;
constexpr int LOG_DISABLED = 3;
constexpr int kMaxLogs = 256;
// The log folder keeps at most this many files of earlier runs, newest first, and no more bytes.
constexpr int kMaxKeptLogFiles = 120;
constexpr int64_t kMaxKeptLogBytes = 8 * 1024 * 1024;
constexpr int kLogLineSize = 4096;

class CLog
{
public:
    explicit CLog(uint32_t threadId);
    ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // Opens the log's file (mode "w+", or "a" to keep an earlier file of this run).
    void Open(const char* path, const char* mode);
    void BeginLine();
    void Write(const char* text);
    void WriteInt(int value);
    void WriteFloat(double value);
    void WriteLine(const char* text);
    // Ends the current line, writes "End logging" and closes the file.
    void Close();

    uint32_t GetThreadId() const { return m_threadId; }
    bool IsOpen() const { return m_file != nullptr; }

private:
    void Append(const char* text);
    void FlushLine();

    uint32_t m_threadId;
    FILE* m_file = nullptr;
    bool m_lineStart = true;
    char m_buffer[kLogLineSize];
    int m_count = 0;
};

// Level 0 detail, 1 normal, 2 error; written when level >= the threshold.
void LogText(const char* text, int level);
void LogInt(int value, int level);
void LogFloat(double value, int level);
void LogLine(const char* text, int level);

// The calling thread's log, created with its file on first use; null when no log
// can be had (table full, allocation failed).
CLog* GetThreadLog();

void SetLogThreshold(int threshold);
int GetLogThreshold();
// The threshold of the "Log Level" setting: "verbose" 0, "normal" 1, "errors" 2,
// "disabled" 3, anything else 1 (exact comparison).
int LogThresholdFromText(const char* text);

// Deletes log files older than 48 hours.
void PurgeOldLogs();
// Writes every log file into a zip archive at the destination.
bool ZipLogs(const char* destination);
// Ends and closes every thread's log and empties the table.
void CloseAllLogs();

// A timing scope: records its start and reads the clock again at its end; writes nothing.
class CLogScope
{
public:
    CLogScope(const char* name, const char* detail = nullptr);
    ~CLogScope();
    CLogScope(const CLogScope&) = delete;
    CLogScope& operator=(const CLogScope&) = delete;

    double GetElapsedMicroseconds() const;

private:
    double m_start;
    uint64_t m_end = 0;
    char m_name[64];
    char m_detail[64];
};
