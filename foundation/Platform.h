// Small free functions through which the program reaches the operating system:
// clocks and dates, thread ids, module paths, the desktop shell, host facts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tinyxml2 { class XMLElement; }

// Version text written into the log header.
#define VELMORA_VERSION_TEXT "3.5.0,64bit"

// ---- Time and dates (dates are yyyymmdd integers) ----

// Suspends the calling thread for the truncated number of milliseconds; returns 1.
int SleepMs(float milliseconds);
// Milliseconds since the system started; wraps after about 49.7 days.
uint32_t GetTickCountMs();
// Monotonic time in microseconds.
double GetMicroseconds();
// Local time minus UTC in whole hours, computed once per process.
int GetTimeZoneOffsetHours();
int GetTodayDate();
// "yyyymmdd-" and hour * 10000 + minute * 100 + second without leading zeros.
void GetDateTimeStamp(char* out, int size);
// Every year divisible by 4 is a leap year.
int DaysInYear(int year);
int DaysInMonth(int month, int year);
// Days from first to second (negative when first is the later date).
int DaysBetween(int first, int second);

// ---- Threads and platform facts ----

// The calling thread's operating-system id (the logger's per-thread key).
uint32_t GetThreadId();
// 0: the strongest class; voice pools are sized by it.
int GetDevicePerformanceClass();
// 0: unknown.
int64_t GetAvailableMemoryBytes();
// count * elementSize + 64 bytes from malloc; *rawOut receives the block (free it
// with free()); returns its first 64-byte aligned address, the data zeroed.
void* AllocAligned64(int count, void** rawOut, int elementSize);

// ---- Shell, modules, host ----

// Opens a web address in the desktop's browser: only "http://" and "https://"
// addresses; anything else is ignored. True when the opener was started.
bool OpenUrl(const char* text);
// Opens an existing file or folder with the desktop's default application. Programs
// and launchers are never run. Returns a value above 32 on success, else a small code.
int ShellOpen(const char* path);
// The opener program OpenUrl and ShellOpen start with the address as its one
// argument ("xdg-open" by default, looked up on PATH).
void SetShellOpenProgram(const char* program);
// True when an executable file of that name stands in a folder of PATH.
bool IsProgramOnPath(const char* name);
// Starts a program found on PATH (as IsProgramOnPath finds it) with an argument vector, no shell,
// by posix_spawn (never a copy of the host's process), in a session of its own with default
// signals: standard input from /dev/null, standard output to outputFd (/dev/null when -1),
// standard error to /dev/null, and no other descriptor. The child's id for waitpid, or -1.
int SpawnProgram(const std::vector<std::string>& argv, int outputFd);
// Reaps the openers OpenUrl and ShellOpen started that have ended (never waits); the editor's idle
// pass calls it. The number still running.
int ReapSpawnedPrograms();

// Percent-encodes every byte outside the RFC 3986 unreserved set (A-Z a-z 0-9 - . _ ~)
// as %XX, so a value cannot change the request it is put into. Encode the values of
// an address, not the whole address. False for a null text or out, or when the result
// would reach limit characters (out is then empty).
bool UrlEncode(const char* text, char* out, int limit);

// The running program / the module holding this code (the plug-in's shared object,
// or the program itself when linked into it).
void* GetProgramModule();
bool GetProgramPath(char* out, int size);
void* GetOwnModule();
bool GetOwnModulePath(char* out, int size);

// The deliverable's own module file name ("" for the standalone program) and its
// host format text ("Standalone", "VST2", "VST3", "AAX"); set by each adapter at start.
void SetDeliverableNames(const char* ownModuleName, const char* hostFormatText);
const char* GetOwnModuleName();
const char* GetHostFormatText();
// The product caption of the edition this module is ("Velmora 3", "Velmora 3 Free"): message
// boxes and the editor's titles bear it. Set by each adapter at start.
void SetProductCaption(const char* caption);
const char* GetProductCaption();

// The texts of the log header: system ("Linux 6.1"), program file name, own module
// file name, host format and version, each at most limit characters.
void GetHostInfo(char* systemText, char* programName, char* moduleName, char* hostText,
                 char* versionText, int limit);

// The first child element whose name equals the text byte for byte; null when none.
const tinyxml2::XMLElement* FindChildElement(const tinyxml2::XMLElement* element, const char* name);
