// The replaced allocation operators, C allocation functions, lock and file calls of the test
// programs (see RealtimeGuard.h). The C functions forward to the C library's own; sanitizer
// builds keep the sanitizer's versions and watch only the C++ operators.
#include "testsupport/RealtimeGuard.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Records allocations, frees, lock waits and file calls made by a marked audio thread inside a
// process call, and separately counts C++ allocations on every thread while counting is on. Each
// replaced function asks Watched, lets Record store the kind and a stack, then forwards to the
// real implementation. Thread-local marks decide who is watched, while the tallies are
// process-wide atomics that tests reset and read. With this macro at 0 the C replacements are left
// out and just the operators report.
#define VELMORA_GUARD_LIBC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELMORA_GUARD_LIBC 0
#endif
#endif
#ifndef VELMORA_GUARD_LIBC
#define VELMORA_GUARD_LIBC 1
#endif

#if VELMORA_GUARD_LIBC
extern "C" {
// The C library's own entry points let the replacements below forward without a dlsym lookup,
// which could itself allocate.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}
#endif

namespace
{
// The operators count once: their own memory comes straight from the C library.
void* RawAlloc(std::size_t size)
{
#if VELMORA_GUARD_LIBC
    return __libc_malloc(size);
#else
    return std::malloc(size);
#endif
}

// Returns null on failure in both builds. The alignment must be a power of two and at least the
// size of a pointer, or posix_memalign refuses it; the operators raise small values first.
void* RawAlignedAlloc(std::size_t align, std::size_t size)
{
#if VELMORA_GUARD_LIBC
    return __libc_memalign(align, size);
#else
    void* p = nullptr;
    return posix_memalign(&p, align, size) == 0 ? p : nullptr;
#endif
}

// Serves plain and aligned blocks alike, so one delete path is enough.
void RawFree(void* p)
{
#if VELMORA_GUARD_LIBC
    __libc_free(p);
#else
    std::free(p);
#endif
}

// Stacks are kept for the first eight violations after a reset; later ones are still counted.
constexpr int kRecordCount = 8;
constexpr int kFrameCount = 24;

struct SRecord
{
    int kind = 0;
    int frames = 0;
    void* stack[kFrameCount] = {};
};

thread_local bool t_audioThread = false;
// A depth rather than a flag, so leaving a nested process call does not end the watch of the outer
// one.
thread_local int t_processDepth = 0;
// Set while the guard itself runs (recording, stack capture): nothing inside counts.
thread_local bool t_inGuard = false;

std::atomic<int> g_violations[testsupport::kRtViolationKinds];
// Counts claimed slots and can run past kRecordCount, so readers must clamp it.
std::atomic<int> g_recordsUsed{0};
SRecord g_records[kRecordCount];

std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};

// Indexed by the violation kind, so the order must match the enumerators.
const char* const kKindNames[] = {"allocation", "free", "lock wait", "file access"};

bool Watched() { return t_audioThread && t_processDepth > 0 && !t_inGuard; }

// Raises t_inGuard first, so that anything backtrace allocates, locks or opens is not recorded in
// turn and cannot recurse into here. The atomic increment gives each caller its own slot without a
// lock: the eighth violation gets slot 7 and a stack, the ninth gets slot 8 and is merely counted.
void Record(testsupport::ERealtimeViolation kind)
{
    t_inGuard = true;
    g_violations[kind].fetch_add(1, std::memory_order_relaxed);
    const int slot = g_recordsUsed.fetch_add(1, std::memory_order_relaxed);
    if (slot < kRecordCount)
    {
        g_records[slot].kind = kind;
        g_records[slot].frames = backtrace(g_records[slot].stack, kFrameCount);
    }
    t_inGuard = false;
}

// Feeds two independent tallies: the test's allocation count, which takes in all threads while
// switched on, and the realtime violations, which need a watched thread.
void CountAllocation()
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (Watched())
        Record(testsupport::kRtAllocation);
}

// Deleting null releases nothing, so it is no violation.
void CountFree(void* p)
{
    if (p && Watched())
        Record(testsupport::kRtFree);
}

// The stack walker loads its unwinder (and allocates) on its first use: done once up front.
struct SWarmUp
{
    SWarmUp()
    {
        void* frames[2];
        backtrace(frames, 2);
    }
} g_warmUp;
} // namespace

namespace testsupport
{
bool IsRealtimeGuardWatchingLibc() { return VELMORA_GUARD_LIBC != 0; }
bool IsSanitizerBuild() { return VELMORA_GUARD_LIBC == 0; }
void MarkAudioThread(bool on) { t_audioThread = on; }
// Enter and leave must be paired on the same thread, since the depth is thread-local.
void EnterProcessCall() { ++t_processDepth; }
void LeaveProcessCall() { --t_processDepth; }
bool IsInsideProcessCall() { return t_audioThread && t_processDepth > 0; }

// Old stacks stay in g_records but are not read again, because the used count limits what is
// described. Call it while no watched thread is recording, or a violation may be lost between the
// stores.
void ResetRealtimeViolations()
{
    for (auto& v : g_violations)
        v.store(0);
    g_recordsUsed.store(0);
}

int GetRealtimeViolations(ERealtimeViolation kind) { return g_violations[kind].load(); }

int GetRealtimeViolationTotal()
{
    int total = 0;
    for (auto& v : g_violations)
        total += v.load();
    return total;
}

// Read it once the audio thread has left its process call: a slot is claimed before its stack is
// filled in, so a running Record could be seen half written.
std::string DescribeRealtimeViolations()
{
    std::string text;
    const int used = std::min(g_recordsUsed.load(), kRecordCount);
    for (int i = 0; i < used; ++i)
    {
        text += kKindNames[g_records[i].kind];
        text += " on the audio thread:\n";
        if (char** names = backtrace_symbols(g_records[i].stack, g_records[i].frames))
        {
            // Frame 0 lies in the guard itself and tells the reader nothing.
            for (int f = 1; f < g_records[i].frames; ++f)
            {
                text += "    ";
                text += names[f];
                text += '\n';
            }
            // backtrace_symbols returns the array and its strings as one block, so a single free
            // releases them all.
            std::free(names);
        }
    }
    return text;
}

void SetAllocationCountingOn(bool on) { g_counting.store(on); }
void ResetAllocationCounter() { g_allocations.store(0); }
int GetAllocationCounter() { return g_allocations.load(); }
} // namespace testsupport

// ---- C++ operators ---------------------------------------------------------------------------

void* operator new(std::size_t size)
{
    CountAllocation();
    // A request for zero bytes must still yield a non-null pointer, and malloc may return null for
    // it, which would be taken here for exhausted memory.
    if (void* p = RawAlloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Forwards to the single-object form, which does the counting, so an array allocation counts once.
void* operator new[](std::size_t size) { return operator new(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    CountAllocation();
    return RawAlloc(size ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }

void* operator new(std::size_t size, std::align_val_t align)
{
    CountAllocation();
    // Raises small alignments to what posix_memalign accepts: with 8-byte pointers, 4 becomes 8
    // and 64 stays 64.
    const std::size_t a = std::max(static_cast<std::size_t>(align), sizeof(void*));
    if (void* p = RawAlignedAlloc(a, size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }

// The aligned forms that do not throw: left to the library, they would hand out blocks that the
// replaced deletes above free with the wrong allocator.
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    CountAllocation();
    const std::size_t a = std::max(static_cast<std::size_t>(align), sizeof(void*));
    return RawAlignedAlloc(a, size ? size : 1);
}

void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept
{
    return operator new(size, align, tag);
}

// All the other delete forms end here, so each release is checked once; size and alignment are not
// needed to free the block.
void operator delete(void* p) noexcept
{
    CountFree(p);
    RawFree(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { operator delete(p); }

// ---- C functions -----------------------------------------------------------------------------

#if VELMORA_GUARD_LIBC
extern "C" {
// The C++ operators above count themselves; these count the C calls made directly.
void* malloc(size_t size)
{
    if (Watched())
        Record(testsupport::kRtAllocation);
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size)
{
    if (Watched())
        Record(testsupport::kRtAllocation);
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size)
{
    if (Watched())
        Record(testsupport::kRtAllocation);
    return __libc_realloc(p, size);
}

void free(void* p)
{
    if (p && Watched())
        Record(testsupport::kRtFree);
    __libc_free(p);
}

int posix_memalign(void** out, size_t align, size_t size)
{
    // Refused alignments return before anything is recorded. The bit test finds values that are
    // not powers of two: 24 & 23 is 16, so 24 is rejected.
    if (align < sizeof(void*) || (align & (align - 1)) != 0)
        return EINVAL;
    if (Watched())
        Record(testsupport::kRtAllocation);
    void* p = __libc_memalign(align, size);
    // Failure is reported through the return value, and the caller's pointer is left as it was.
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

void* aligned_alloc(size_t align, size_t size)
{
    if (Watched())
        Record(testsupport::kRtAllocation);
    return __libc_memalign(align, size);
}

void* memalign(size_t align, size_t size)
{
    if (Watched())
        Record(testsupport::kRtAllocation);
    return __libc_memalign(align, size);
}
} // extern "C"

namespace
{
// Finds the definition that follows this program's own in the lookup order; calling the plain name
// would re-enter the replacement. Threads racing on the first call look up the same address, so
// storing it twice does no harm and no lock is needed.
template <class F> F Next(const char* name, std::atomic<void*>& slot)
{
    void* f = slot.load(std::memory_order_acquire);
    if (!f)
    {
        f = dlsym(RTLD_NEXT, name);
        slot.store(f, std::memory_order_release);
    }
    return reinterpret_cast<F>(f);
}

std::atomic<void*> g_mutexLock{nullptr}, g_open{nullptr}, g_open64{nullptr}, g_openat{nullptr},
    g_fopen{nullptr}, g_fopen64{nullptr}, g_read{nullptr}, g_write{nullptr};

// Runs before the call is forwarded, so an attempt counts even when the file call then fails.
void FileAccess()
{
    if (Watched())
        Record(testsupport::kRtFileAccess);
}

mode_t ModeOf(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}
} // namespace

extern "C" {
// On a watched thread it tries the lock first. If that succeeds the mutex is already held, so it
// must return at once, as locking again would deadlock a normal mutex. Otherwise the wait is
// recorded and the real call blocks as usual, so the program's locking still works.
int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    using F = int (*)(pthread_mutex_t*);
    if (Watched())
    {
        // Only a lock that would make the audio thread wait counts.
        if (pthread_mutex_trylock(mutex) == 0)
            return 0;
        Record(testsupport::kRtLockWait);
    }
    return Next<F>("pthread_mutex_lock", g_mutexLock)(mutex);
}

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    FileAccess();
    // The mode is passed on in every case, as 0 when none was read; the C library ignores it for
    // flags that create nothing.
    return Next<int (*)(const char*, int, ...)>("open", g_open)(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    FileAccess();
    return Next<int (*)(const char*, int, ...)>("open64", g_open64)(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    FileAccess();
    return Next<int (*)(int, const char*, int, ...)>("openat", g_openat)(dir, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode)
{
    FileAccess();
    return Next<FILE* (*)(const char*, const char*)>("fopen", g_fopen)(path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    FileAccess();
    return Next<FILE* (*)(const char*, const char*)>("fopen64", g_fopen64)(path, mode);
}

// Counts for any descriptor, so reading a pipe or socket on the audio thread is reported as file
// access too.
ssize_t read(int fd, void* buffer, size_t size)
{
    FileAccess();
    return Next<ssize_t (*)(int, void*, size_t)>("read", g_read)(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size)
{
    FileAccess();
    return Next<ssize_t (*)(int, const void*, size_t)>("write", g_write)(fd, buffer, size);
}
} // extern "C"
#endif
