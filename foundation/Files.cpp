/*
 * Wraps the POSIX file calls for paths that may carry either separator: text conversion, path
 * splitting, listings, whole-file reads and writes, locks and an encoder process. A path passes
 * through SystemPath, which checks its length and turns backslashes into slashes, before most
 * system calls; many failures go through Fail into the shared LastFileError. A save writes to a
 * temporary beside its target, syncs it and renames it over the target, so the old file stays
 * whole until the new one is complete. Temporaries being written are kept in a locked set, which
 * lets the clean-up of stale ones run from several threads. Listings append heap blocks to the
 * caller's vector, and FreeTextVector releases them.
 */
#include "foundation/Files.h"
#include "foundation/Archive.h"
#include "foundation/Folders.h"
#include "foundation/Log.h"
#include "foundation/Platform.h"
#include "foundation/Text.h"

#include <algorithm>
#include <climits>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <fnmatch.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <strings.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this itself; LaunchEncoder hands it on so the child
// gets the same environment.
extern char** environ;

// Shared by all threads and not reset on success, so it means something only right after a call
// here has returned false.
std::atomic<int> LastFileError{0};

namespace
{
// Ceiling for a listed folder's text, counted in UTF-16 units with the terminator. ListFiles
// counts the search pattern against it too.
constexpr int kMaxPatternUnits = 511;

// Testing single bytes is enough in UTF-8 text: the bytes of a multi-byte character are all 0x80
// or above, so none can look like a separator.
bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Null when the text holds no separator, which callers take as "a bare name".
const char* LastSeparator(const char* text)
{
    const char* last = nullptr;
    for (const char* p = text; *p; ++p)
        if (IsSeparator(*p))
            last = p;
    return last;
}

// Bounded copy of n characters into a kMaxPath output.
void CopyOut(char* out, const char* text, size_t n)
{
    // A null output is allowed, so callers such as SplitPath can be asked for one half of a result
    // only.
    if (!out)
        return;
    n = std::min(n, static_cast<size_t>(kMaxPath - 1));
    // memmove rather than memcpy, so the text may lie inside the output buffer itself.
    if (text && n)
        memmove(out, text, n);
    out[n] = 0;
}

// Unlike CopyOut this never cuts: a folder that does not fit whole is refused, since a shortened
// path would name another place. A size of 10 takes at most 9 characters plus the terminator.
bool CopyFolder(char* out, int size, const std::string& text)
{
    if (!out || size <= 0)
        return false;
    if (text.empty() || text.size() >= static_cast<size_t>(size))
    {
        out[0] = 0;
        return false;
    }
    memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// UTF-16 units a UTF-8 text takes (four-byte sequences need two).
int Utf16Units(const char* text)
{
    int units = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    {
        // Continuation bytes (10xxxxxx) belong to a character already counted at its lead byte. C3
        // A9 counts 1, F0 9F 98 80 counts 2.
        if ((*p & 0xC0) == 0x80)
            continue;
        units += (*p >= 0xF0 && *p < 0xF8) ? 2 : 1;
    }
    return units;
}

// The operating system's form of a path that must fit `units` UTF-16 units.
bool SystemPath(const char* path, std::string& out, int units = kMaxFilePathUnits)
{
    // Each refusal sets errno as a system call would, so callers can report it with Fail(errno)
    // without knowing which step failed.
    if (!path || !*path)
    {
        errno = ENOENT;
        return false;
    }
    // The added 1 is the terminator: with a limit of 511, a text of 510 units passes and one of
    // 511 does not.
    if (Utf16Units(path) + 1 > units)
    {
        errno = ENAMETOOLONG;
        return false;
    }
    out = ToSystemPath(path);
    return true;
}

// Records the error and returns false, so a failing function can end with "return Fail(errno)".
// Zero is stored as EIO, because a recorded failure must not read as "no error".
bool Fail(int error)
{
    LastFileError.store(error != 0 ? error : EIO, std::memory_order_relaxed);
    return false;
}

// Adds a slash only where one is needed: "a" and "b" give "a/b", "a/" and "b" give "a/b", and a
// null or empty folder gives the bare name.
std::string JoinPath(const char* folder, const char* name)
{
    std::string joined = folder ? folder : "";
    if (!joined.empty() && !IsSeparator(joined.back()))
        joined += '/';
    joined += name;
    return joined;
}

// The caller owns the block and frees it with delete[]. It has the full blockSize even for a short
// text, and a longer text is cut to blockSize - 1 bytes; blockSize must be at least 1.
char* NewBlock(const std::string& text, int blockSize)
{
    char* block = new char[static_cast<size_t>(blockSize)];
    size_t n = std::min(text.size(), static_cast<size_t>(blockSize - 1));
    memcpy(block, text.data(), n);
    block[n] = 0;
    return block;
}

// One listed name without its folder. The kind is that of what a symbolic link leads to, because
// ReadFolder asks stat and not lstat.
struct SDirEntry
{
    std::string name;
    bool isFolder;
};

// A folder's entries (".", ".." and hidden names left out), in name order so
// listings do not depend on the file system's hash order.
std::vector<SDirEntry> ReadFolder(const char* folder)
{
    std::vector<SDirEntry> entries;
    std::string path;
    // A folder that is refused or cannot be opened gives an empty list, the same answer as a
    // folder with nothing in it.
    if (!SystemPath(folder, path, kMaxPatternUnits))
        return entries;
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return entries;
    while (dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        struct stat info{};
        std::string full = path + "/" + entry->d_name;
        // Skips links that lead nowhere and entries removed since readdir returned them.
        if (stat(full.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            entries.push_back({entry->d_name, true});
        else if (S_ISREG(info.st_mode))
            entries.push_back({entry->d_name, false});
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const SDirEntry& a, const SDirEntry& b) {
        int c = strcasecmp(a.name.c_str(), b.name.c_str());
        // Names that differ only in case compare equal above, so the byte order decides between
        // them and the result stays the same on every run.
        return c != 0 ? c < 0 : a.name < b.name;
    });
    return entries;
}

// Copies a regular file to a target that must not exist yet.
bool CopyToNewFile(const std::string& source, const std::string& target, mode_t mode)
{
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // O_EXCL makes open fail on an existing name. That is also what allows the unlink below: the
    // target can only be a file made by this call.
    int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (out < 0)
    {
        // close may change errno, and the caller reports the value left by the failed open.
        int error = errno;
        close(in);
        errno = error;
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;)
    {
        ssize_t n = read(in, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            ok = n == 0;
            break;
        }
        // write may take fewer bytes than asked, so the rest is offered again from where it
        // stopped. A result of 0 counts as failure, or the loop would never end.
        for (ssize_t done = 0; done < n;)
        {
            ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
            {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    // Saved before the closes and the unlink, which may overwrite it.
    int error = errno;
    close(in);
    if (close(out) != 0)
        ok = false;
    if (!ok)
    {
        // Half a copy is not left behind under the target's name.
        unlink(target.c_str());
        errno = error ? error : EIO;
    }
    return ok;
}
} // namespace

// ---- Conversions and known folders ----

int NarrowToWide(const char* text, wchar_t* out, int count)
{
    // Returns the number of wide characters written including the terminator, so an empty text
    // gives 1 and 0 is left to mean failure.
    if (!text || !out || count <= 0)
        return 0;
    int n = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p)
    {
        uint32_t c = *p;
        int extra = 0;
        // The lead byte gives the number of bytes that follow and its own payload bits. For C3 A9,
        // c becomes 3 with one byte to follow, then 3 << 6 | 0x29 = 0xE9. A stray continuation
        // byte becomes U+FFFD.
        if (c >= 0xF0 && c < 0xF8) { c &= 0x07; extra = 3; }
        else if (c >= 0xE0) { c &= 0x0F; extra = 2; }
        else if (c >= 0xC0) { c &= 0x1F; extra = 1; }
        else if (c >= 0x80) { c = 0xFFFD; }
        ++p;
        for (int i = 0; i < extra; ++i)
        {
            // The byte that breaks a sequence is not consumed; the outer loop reads it as the next
            // character. The terminator breaks a sequence too, so a text cut in mid-character is
            // not read past its end.
            if ((*p & 0xC0) != 0x80)
            {
                c = 0xFFFD;
                break;
            }
            c = (c << 6) | (*p++ & 0x3F);
        }
        // Keeps one place for the terminator: a count of 4 takes three characters. On this return
        // the output has no terminator, so the result must be tested before the text is used.
        if (n + 1 >= count)
            return 0;
        out[n++] = static_cast<wchar_t>(c);
    }
    out[n] = 0;
    return n + 1;
}

// The reverse of NarrowToWide with the same result rule: bytes written including the terminator,
// or 0 when the arguments are unusable or the output is too small.
int WideToNarrow(const wchar_t* wide, char* out, int size)
{
    if (!wide || !out || size <= 0)
        return 0;
    int n = 0;
    for (const wchar_t* p = wide; *p; ++p)
    {
        uint32_t c = static_cast<uint32_t>(*p);
        char bytes[4];
        int length;
        // Picks the shortest UTF-8 form that holds the value. 0xE9 is below 0x800, so it becomes
        // C0 | 3 = C3 and 80 | 0x29 = A9. Values above 0x10FFFF are written as EF BF BD, which is
        // U+FFFD.
        if (c < 0x80) { bytes[0] = static_cast<char>(c); length = 1; }
        else if (c < 0x800) { bytes[0] = static_cast<char>(0xC0 | (c >> 6)); bytes[1] = static_cast<char>(0x80 | (c & 0x3F)); length = 2; }
        else if (c < 0x10000) { bytes[0] = static_cast<char>(0xE0 | (c >> 12)); bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F)); bytes[2] = static_cast<char>(0x80 | (c & 0x3F)); length = 3; }
        else if (c < 0x110000) { bytes[0] = static_cast<char>(0xF0 | (c >> 18)); bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F)); bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F)); bytes[3] = static_cast<char>(0x80 | (c & 0x3F)); length = 4; }
        else { bytes[0] = '\xEF'; bytes[1] = '\xBF'; bytes[2] = '\xBD'; length = 3; }
        // A character is written whole or not at all, with one byte kept for the terminator: a
        // size of 3 takes one two-byte character.
        if (n + length >= size)
            return 0;
        memcpy(out + n, bytes, static_cast<size_t>(length));
        n += length;
    }
    out[n] = 0;
    return n + 1;
}

// Only separators change, so the length stays the same. A null path gives an empty text.
std::string ToSystemPath(const char* path)
{
    std::string result = path ? path : "";
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

bool GetDocumentsFolder(char* out, int size)
{
    return CopyFolder(out, size, GetUserDocumentsFolder());
}

bool GetDownloadsFolder(char* out, int size)
{
    return CopyFolder(out, size, GetUserDownloadsFolder());
}

bool GetLocalAppDataFolder(char* out, int size)
{
    return CopyFolder(out, size, GetUserDataHomeFolder());
}

bool GetProgramFilesFolder(char* out, int size)
{
    // The installation prefix: the folder above the one holding the program.
    char program[4096];
    std::string prefix;
    // Cuts two levels: "/opt/app/bin/prog" becomes "/opt/app/bin" and then "/opt/app", while
    // "/bin/prog" gives "/". A program lying directly in the root leaves the prefix empty, which
    // CopyFolder reports as false.
    if (GetProgramPath(program, sizeof(program)))
    {
        std::string path = program;
        size_t slash = path.find_last_of('/');
        if (slash != std::string::npos && slash > 0)
        {
            path.resize(slash);
            slash = path.find_last_of('/');
            prefix = (slash == std::string::npos || slash == 0) ? std::string("/") : path.substr(0, slash);
        }
    }
    return CopyFolder(out, size, prefix);
}

bool GetPublicDocumentsFolder(char* out, int size)
{
    return CopyFolder(out, size, GetUserDataHomeFolder());
}

// ---- Path texts ----

void SplitPath(const char* path, char* folder, char* name)
{
    // Both outputs are emptied first, so each early return leaves valid texts behind.
    CopyOut(folder, nullptr, 0);
    CopyOut(name, nullptr, 0);
    if (!path || !*path)
        return;
    const char* last = LastSeparator(path);
    if (!last)
    {
        CopyOut(name, path, strlen(path));
        return;
    }
    CopyOut(folder, path, static_cast<size_t>(last - path));
    CopyOut(name, last + 1, strlen(last + 1));
}

void GetFileName(const char* path, char* out, bool keepExtension)
{
    CopyOut(out, nullptr, 0);
    if (!path)
        return;
    const char* last = LastSeparator(path);
    const char* name = last ? last + 1 : path;
    size_t n = strlen(name);
    if (!keepExtension)
    {
        // The last dot ends the name: "a.b.wav" gives "a.b". The search starts after the
        // separator, so a dot in a folder's name does not count.
        const char* dot = strrchr(name, '.');
        if (dot)
            n = static_cast<size_t>(dot - name);
    }
    CopyOut(out, name, n);
}

// Gives the extension without its dot, at most 8 characters, so the output needs 9 bytes. Only
// ASCII letters are lowered, which leaves UTF-8 bytes untouched.
void GetFileExtension(const char* path, char* out, bool lowerCase)
{
    if (!out)
        return;
    out[0] = 0;
    if (!path)
        return;
    const char* dot = strrchr(path, '.');
    if (!dot || dot == path)
        return;
    // A separator after the dot means the dot belongs to a folder: "kit.v2/snare" has no
    // extension.
    for (const char* p = dot + 1; *p; ++p)
        if (IsSeparator(*p))
            return;
    size_t n = std::min(strlen(dot + 1), static_cast<size_t>(8));
    for (size_t i = 0; i < n; ++i)
    {
        char c = dot[1 + i];
        out[i] = (lowerCase && c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    out[n] = 0;
}

void GetParentPath(const char* path, char* out, bool stripSeparator)
{
    CopyOut(out, nullptr, 0);
    if (!path)
        return;
    const char* last = LastSeparator(path);
    if (!last)
        return;
    // "a/b.wav" gives "a" when the separator is stripped and "a/" when it is kept. A path without
    // a separator has no parent and leaves the output empty.
    CopyOut(out, path, static_cast<size_t>(last - path) + (stripSeparator ? 0 : 1));
}

void GetParentFolderName(const char* path, char* out, bool fullPath)
{
    CopyOut(out, nullptr, 0);
    if (!path)
        return;
    const char* last = LastSeparator(path);
    if (!last)
        return;
    if (fullPath)
    {
        CopyOut(out, path, static_cast<size_t>(last - path));
        return;
    }
    // The folder's own name lies between the last two separators: in "a/b/c.wav" they enclose "b".
    // With only one separator in the path the output stays empty.
    const char* before = nullptr;
    for (const char* p = path; p < last; ++p)
        if (IsSeparator(*p))
            before = p;
    if (before)
        CopyOut(out, before + 1, static_cast<size_t>(last - before - 1));
}

// The comparison is by exact bytes, so case and separator style must agree. Path "a/b/c" with
// prefix "a/b" gives "c"; an equal path and one that does not start with the prefix both give an
// empty text.
void GetRelativePath(const char* path, const char* prefix, char* out)
{
    CopyOut(out, nullptr, 0);
    if (!path || !prefix)
        return;
    size_t n = strlen(prefix);
    if (strncmp(path, prefix, n) != 0)
        return;
    const char* rest = path + n;
    if (IsSeparator(*rest))
        ++rest;
    CopyOut(out, rest, strlen(rest));
}

bool IsAbsolutePath(const char* path)
{
    if (!path || !*path)
        return false;
    if (IsSeparator(path[0]))
        return true;
    char c = path[0];
    bool drive = (c >= 'c' && c <= 'z') || (c >= 'C' && c <= 'Z');
    // A drive path needs its backslash: "C:\x" is absolute, "C:x" is not. The tests run from left
    // to right and stop at the first mismatch, so a short text is not read past its terminator.
    return drive && path[1] == ':' && path[2] == '\\';
}

bool IsDriveRoot(const char* path)
{
    if (!path)
        return false;
    char c = path[0];
    bool drive = (c >= 'c' && c <= 'z') || (c >= 'C' && c <= 'Z');
    if (!drive || path[1] != ':')
        return false;
    // Accepts "C:" and "C:\" and nothing longer. Drive letters start at c here, as they do in
    // IsAbsolutePath.
    return path[2] == 0 || (path[2] == '\\' && path[3] == 0);
}

void ConvertPathSeparators(char* text, bool toSlash)
{
    if (!text)
        return;
    for (char* p = text; *p; ++p)
    {
        if (toSlash && *p == '\\')
            *p = '/';
        else if (!toSlash && *p == '/')
            *p = '\\';
    }
}

// The extension comes without its dot, and its text found anywhere in the path counts as present.
// limit is the greatest text length, so the buffer needs limit + 1 bytes.
void AppendExtensionIfAbsent(char* path, const char* extension, int limit)
{
    if (!path || !extension || !*extension || strstr(path, extension))
        return;
    size_t n = strlen(path);
    // n is captured by reference, so the second call goes on where the first stopped. "song" with
    // "wav" and a limit of 8 becomes "song.wav"; a limit of 6 cuts it to "song.w".
    auto append = [&](const char* text) {
        for (const char* p = text; *p && static_cast<int>(n) < limit; ++p)
            path[n++] = *p;
        path[n] = 0;
    };
    append(".");
    append(extension);
}

void RemoveSuffix(const char* suffix, char* text)
{
    if (!suffix || !text)
        return;
    size_t s = strlen(suffix), t = strlen(text);
    if (s == 0 || t <= s || strcmp(text + t - s, suffix) != 0)
        return;
    // Cuts the suffix and the one character before it, so the suffix is passed without its dot:
    // "take.wav" has t = 8 and s = 3, and ending it at index 4 leaves "take". The t <= s test
    // above keeps that index from going below zero.
    text[t - s - 1] = 0;
}

// Edits both texts in place. Folder "a/b/c" with relative "../../x.wav" becomes "a" and "x.wav".
// Only steps at the start of relative are resolved, and the form of step must match useSlash.
bool ResolveParentReferences(char* folder, char* relative, bool useSlash)
{
    if (!folder || !relative)
        return false;
    const char* step = useSlash ? "../" : "..\\";
    size_t consumed = 0;
    while (strncmp(relative + consumed, step, 3) == 0)
    {
        // Each step drops the folder's last level. Once no separator is left the folder becomes
        // empty, and further steps leave it so.
        char* last = const_cast<char*>(LastSeparator(folder));
        if (last)
            *last = 0;
        else
            folder[0] = 0;
        consumed += 3;
    }
    // The texts overlap, hence memmove; the added 1 brings the terminator along.
    if (consumed)
        memmove(relative, relative + consumed, strlen(relative + consumed) + 1);
    return true;
}

// True for "kits/Snare/Snare.wav", where the file's name without extension equals the name of its
// folder. The comparison is case-sensitive.
bool FileNameMatchesFolder(const char* path)
{
    if (!path)
        return false;
    char name[kMaxPath], folder[kMaxPath];
    GetFileName(path, name, false);
    GetParentFolderName(path, folder, false);
    return strcmp(name, folder) == 0;
}

// ---- File-system tests and operations ----

bool FileExists(const char* path)
{
    std::string p;
    struct stat info{};
    return SystemPath(path, p) && stat(p.c_str(), &info) == 0;
}

bool FolderExists(const char* path)
{
    std::string p;
    struct stat info{};
    return SystemPath(path, p) && stat(p.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// 0 stands for a missing file, a folder and an empty file alike, so it cannot serve as a test for
// existence.
int64_t GetFileSizeBytes(const char* path)
{
    std::string p;
    struct stat info{};
    if (!SystemPath(path, p) || stat(p.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return static_cast<int64_t>(info.st_size);
}

int32_t GetFileModificationTime(const char* path)
{
    std::string p;
    struct stat info{};
    if (!SystemPath(path, p) || stat(p.c_str(), &info) != 0)
        return 0;
    return static_cast<int32_t>(info.st_mtime);
}

// Returns true only when this call made the last level. A folder that is already there ends in
// false with EEXIST, so callers that merely need it to exist ignore the result.
bool CreateFolderRecursive(const char* path)
{
    std::string p;
    if (!SystemPath(path, p))
        return Fail(errno);
    // With a trailing slash kept, "a/b/" would have "a/b" as its parent; the recursion would make
    // that, and the mkdir below would then fail on a folder that exists.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
    {
        std::string parent = p.substr(0, slash);
        // The result is not needed: if the parent could not be made, the mkdir below fails too and
        // records its own error.
        if (!FolderExists(parent.c_str()))
            CreateFolderRecursive(parent.c_str());
    }
    if (mkdir(p.c_str(), 0777) != 0)
        return Fail(errno);
    return true;
}

namespace
{
// The temporaries this process is writing now, by file name (the counter in the name makes it
// unique in the process): a scan for stale ones leaves them.
std::mutex g_liveTemporariesLock;
// Holds bare file names, the form in which readdir gives them to RemoveStaleTemporaries. Touch it
// only with g_liveTemporariesLock held.
std::set<std::string> g_liveTemporaries;

// Looks for '/' only, so it expects a path already in system form.
std::string FileNamePart(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void NoteLiveTemporary(const std::string& path)
{
    std::lock_guard<std::mutex> guard(g_liveTemporariesLock);
    g_liveTemporaries.insert(FileNamePart(path));
}

void ForgetLiveTemporary(const std::string& path)
{
    std::lock_guard<std::mutex> guard(g_liveTemporariesLock);
    g_liveTemporaries.erase(FileNamePart(path));
}

// The process id of a temporary's name "<file>.<pid>-<n>.tmp" after the file's own name and its
// dot; 0 when the rest is not of that form.
long TemporaryOwner(const char* rest)
{
    const char* p = rest;
    long pid = 0;
    // Checked at each digit, so a long run of digits cannot overflow and the result still fits the
    // pid_t that kill takes.
    for (; *p >= '0' && *p <= '9'; ++p)
        if ((pid = pid * 10 + (*p - '0')) > INT_MAX)
            return 0;
    if (p == rest || *p++ != '-')
        return 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9')
        ++p;
    // "812-3.tmp" gives 812. "812-.tmp" has no digit after the dash and "812-3.tmp.bak" does not
    // end there, so both give 0 and the file is left alone.
    return p > digits && std::strcmp(p, ".tmp") == 0 ? pid : 0;
}
} // namespace

// The source's bytes go to a temporary, which CommitTemporaryFile then syncs and renames over the
// target. An existing target is replaced.
bool CopyFileTo(const char* source, const char* target)
{
    std::string s, t;
    if (!SystemPath(source, s) || !SystemPath(target, t))
        return Fail(errno);
    struct stat info{};
    if (stat(s.c_str(), &info) != 0)
        return Fail(errno);
    if (!S_ISREG(info.st_mode))
        return Fail(EINVAL);
    struct stat existing{};
    // The same device and inode mean both names lead to one file, be it by another spelling, a
    // link or a hard link. Such a copy is refused.
    if (stat(t.c_str(), &existing) == 0 && existing.st_dev == info.st_dev && existing.st_ino == info.st_ino)
        return Fail(EINVAL);
    // Copied whole beside the target first: a failed copy never cuts the file it would replace.
    const std::string temporary = MakeTemporaryPath(t.c_str());
    NoteLiveTemporary(temporary);
    // Takes the name out of the live set on every return below. It is declared after temporary, so
    // it is destroyed first and its reference stays valid.
    struct SForget
    {
        const std::string& path;
        ~SForget() { ForgetLiveTemporary(path); }
    } forget{temporary};
    RemoveStaleTemporaries(t.c_str());
    // Owner read and write are added to the source's mode, so a copy of a read-only file can still
    // be opened by CommitTemporaryFile for its sync.
    if (!CopyToNewFile(s, temporary, info.st_mode | S_IRUSR | S_IWUSR))
        return Fail(errno);
    if (!CommitTemporaryFile(temporary.c_str(), t.c_str(), true))
    {
        // A failed commit leaves the temporary in place, so it is removed here and the commit's
        // own error is the one reported.
        const int error = LastFileError.load();
        unlink(temporary.c_str());
        return Fail(error);
    }
    return true;
}

// Never replaces an existing target: that ends in false with EEXIST. The atomic rename is tried
// first, and the steps below serve file systems that lack it and moves between file systems.
bool MoveFileTo(const char* source, const char* target)
{
    std::string s, t;
    if (!SystemPath(source, s) || !SystemPath(target, t))
        return Fail(errno);
    if (renameat2(AT_FDCWD, s.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    int error = errno;
    struct stat info{};
    if (error == EINVAL || error == ENOSYS || error == EXDEV)
    {
        // No atomic no-replace rename here: never replace what is there.
        if (lstat(t.c_str(), &info) == 0)
            return Fail(EEXIST);
        // This second lstat overwrites info, so the S_ISREG tests below speak of the source. A
        // symbolic link is not a regular file here, because lstat does not follow it.
        if (lstat(s.c_str(), &info) != 0)
            return Fail(errno);
        if (error == EXDEV)
        {
            if (!S_ISREG(info.st_mode))
                return Fail(EXDEV);
            if (!CopyToNewFile(s, t, info.st_mode))
                return Fail(errno);
            // A source that cannot be removed makes the move fail, so the fresh copy goes away
            // again and the file stays in one place.
            if (unlink(s.c_str()) != 0)
            {
                error = errno;
                unlink(t.c_str());
                return Fail(error);
            }
            return true;
        }
        if (S_ISREG(info.st_mode))
        {
            // link refuses an existing name in one step, so it gives the no-replace rule that
            // rename lacks. Removing the old name afterwards completes the move.
            if (link(s.c_str(), t.c_str()) == 0)
            {
                unlink(s.c_str());
                return true;
            }
            if (errno == EEXIST)
                return Fail(EEXIST);
        }
        // Reached by folders, and by files where hard links do not work.
        if (rename(s.c_str(), t.c_str()) == 0)
            return true;
        error = errno;
    }
    return Fail(error);
}


// Deletes temporaries that writers which are gone left beside the given file. Names must start
// with the file's own name and a dot: for "song.wav", "song.wav.812-3.tmp" qualifies when process
// 812 no longer exists.
void RemoveStaleTemporaries(const char* path)
{
    std::string target;
    if (!path || !*path || !SystemPath(path, target, kMaxPath))
        return;
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + ".";
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    const long self = static_cast<long>(getpid());
    while (const dirent* entry = readdir(dir))
    {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        const long pid = TemporaryOwner(entry->d_name + prefix.size());
        if (pid <= 0)
            continue;
        const std::string file = folder + "/" + entry->d_name;
        if (pid == self)
        {
            // This process's own: stale unless one of its writers holds it (a run before this one
            // may have had the same id).
            std::lock_guard<std::mutex> guard(g_liveTemporariesLock);
            // Writers note a name before they create the file, so a name absent from the set has
            // no writer in this process.
            if (g_liveTemporaries.count(entry->d_name))
                continue;
        }
        else if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
        {
            continue; // its writer may still be saving
        }
        struct stat info{};
        // lstat sees a link itself and not its target, so links and folders bearing such a name
        // are left alone.
        if (lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            unlink(file.c_str());
    }
    closedir(dir);
}

// The temporary lies in the target's own folder, because rename works only within one file system.
// Process 812 with counter 3 turns "song.wav" into "song.wav.812-3.tmp". TemporaryOwner parses
// this form, so the two must change together.
std::string MakeTemporaryPath(const char* path)
{
    static std::atomic<unsigned> counter{0};
    // Large enough for the widest values: a dot, 20 characters for a long, a dash, 10 digits,
    // ".tmp" and the terminator make 37 bytes.
    char suffix[48];
    std::snprintf(suffix, sizeof(suffix), ".%ld-%u.tmp", static_cast<long>(getpid()),
                  counter.fetch_add(1, std::memory_order_relaxed));
    return std::string(path ? path : "") + suffix;
}

bool RemoveFile(const char* path)
{
    std::string p;
    if (!SystemPath(path, p))
        return Fail(errno);
    if (unlink(p.c_str()) != 0)
        return Fail(errno);
    return true;
}

bool ClearFileAttributes(const char* path)
{
    std::string p;
    struct stat info{};
    if (!SystemPath(path, p))
        return Fail(errno);
    // Only adds owner read and write and keeps the other bits: mode 0444 becomes 0644.
    if (stat(p.c_str(), &info) != 0 || chmod(p.c_str(), (info.st_mode & 07777) | S_IRUSR | S_IWUSR) != 0)
        return Fail(errno);
    return true;
}

bool SetSharedFilePermissions(const char*)
{
    return true;
}

int FileSeek(FILE* file, int64_t offset, int origin)
{
    if (!file)
        return -1;
    return fseeko(file, static_cast<off_t>(offset), origin);
}

// ---- Listings ----

int ListFiles(const char* folder, const char* extension, std::vector<char*>& vector, const char* suffix)
{
    if (!folder)
        return 0;
    bool all = !extension || extension[0] == '*';
    std::string pattern = all ? std::string("*") : std::string("*.") + extension;
    // Counts folder, separator, pattern and terminator. With "*.wav", a folder of 504 units gives
    // 504 + 1 + 5 + 1 = 511 and passes; 505 is refused.
    if (Utf16Units(folder) + 1 + static_cast<int>(pattern.size()) + 1 > kMaxPatternUnits)
        return 0;
    int added = 0;
    for (const SDirEntry& entry : ReadFolder(folder))
    {
        if (entry.isFolder)
            continue;
        // Case is ignored, so "wav" finds "A.WAV". FNM_NOESCAPE makes a backslash in the pattern
        // an ordinary character.
        if (!all && fnmatch(pattern.c_str(), entry.name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) != 0)
            continue;
        std::string text = JoinPath(folder, entry.name.c_str());
        if (suffix)
            text += std::string("?") + suffix;
        vector.push_back(NewBlock(text, kMaxPath));
        ++added;
    }
    return added;
}

int ListFolders(const char* folder, std::vector<char*>& vector, int fullPath)
{
    if (!folder)
        return 0;
    int added = 0;
    for (const SDirEntry& entry : ReadFolder(folder))
    {
        if (!entry.isFolder)
            continue;
        // Only the value 1 asks for full paths; any other gives bare names. Blocks are 256 bytes
        // here, so longer texts are cut to 255.
        vector.push_back(NewBlock(fullPath == 1 ? JoinPath(folder, entry.name.c_str()) : entry.name, 256));
        ++added;
    }
    return added;
}

// Lists each folder ahead of its own subfolders. A start at depth 0 with maxDepth 3 lists four
// levels below the folder. The depth limit also ends a walk through links that lead back up, since
// ReadFolder follows links.
int ListFoldersRecursive(const char* folder, std::vector<char*>& vector, int blockSize, int depth, int maxDepth)
{
    if (!folder || blockSize <= 1)
        return 0;
    int added = 0;
    for (const SDirEntry& entry : ReadFolder(folder))
    {
        if (!entry.isFolder)
            continue;
        std::string path = JoinPath(folder, entry.name.c_str());
        vector.push_back(NewBlock(path, blockSize));
        ++added;
        // A cut path would name another folder: do not descend into it.
        if (depth < maxDepth && path.size() < static_cast<size_t>(blockSize))
            added += ListFoldersRecursive(path.c_str(), vector, blockSize, depth + 1, maxDepth);
    }
    return added;
}

// Every entry must come from new char[], as NewBlock and ReadTextLines make them. Clearing the
// vector keeps the freed pointers from being used again.
void FreeTextVector(std::vector<char*>& vector)
{
    for (char* text : vector)
        delete[] text;
    vector.clear();
}

// ---- Dropped URIs ----

namespace
{
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsThisHost(const std::string& host)
{
    if (host.empty() || strcasecmp(host.c_str(), "localhost") == 0)
        return true;
    char name[256] = {};
    // One byte is held back from gethostname because a name that is cut may come without a
    // terminator; the zeroed array supplies it.
    return gethostname(name, sizeof(name) - 1) == 0 && name[0] && strcasecmp(host.c_str(), name) == 0;
}
} // namespace

bool DecodeFileUri(const std::string& uri, std::string& path)
{
    path.clear();
    if (uri.size() < 6 || strncasecmp(uri.c_str(), "file:", 5) != 0)
        return false;
    std::string rest = uri.substr(5);
    if (rest.compare(0, 2, "//") == 0)
    {
        // An authority: only this machine's files are files here.
        const size_t slash = rest.find('/', 2);
        // rest still starts with "//" here, so the host begins at index 2 and runs to the next
        // slash. That slash stays as the start of the path.
        if (slash == std::string::npos || !IsThisHost(rest.substr(2, slash - 2)))
            return false;
        rest.erase(0, slash);
    }
    if (rest.empty() || rest[0] != '/')
        return false;
    std::string out;
    out.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i)
    {
        unsigned char c = static_cast<unsigned char>(rest[i]);
        if (c == '%')
        {
            // Both digits must lie inside the text before either is read. "%41" gives 4 * 16 + 1 =
            // 65, the letter A; a bad first digit makes low negative too, so one test covers both.
            const int high = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
            const int low = high >= 0 ? HexValue(rest[i + 2]) : -1;
            if (low < 0)
                return false;
            c = static_cast<unsigned char>(high * 16 + low);
            i += 2;
        }
        // Tested after decoding, so "%00" and "%0A" are refused as well. A zero byte would end the
        // path early in the C calls that receive it.
        if (c < 0x20 || c == 0x7f)
            return false;
        out += static_cast<char>(c);
    }
    if (out.size() >= static_cast<size_t>(kMaxPath))
        return false;
    path = std::move(out);
    return true;
}

// ---- Whole files and lines ----

int OpenRegularFile(const char* systemPath, int flags, int permissions)
{
    if (!systemPath || !*systemPath)
    {
        errno = ENOENT;
        return -1;
    }
    // Without O_NONBLOCK, opening a FIFO waits for its other end; a device is no file to read.
    const int fd = ::open(systemPath, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, permissions);
    if (fd < 0)
        return -1;
    struct stat info{};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = error;
        return -1;
    }
    // O_NONBLOCK was wanted for the open alone; it is cleared again unless the caller asked for
    // it.
    if (!(flags & O_NONBLOCK))
    {
        const int status = fcntl(fd, F_GETFL);
        if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1)
        {
            close(fd);
            return -1;
        }
    }
    return fd;
}

// Takes fopen's mode texts but opens through OpenRegularFile, so a folder, device or FIFO gives
// null. The caller closes the stream with fclose.
FILE* OpenStdioFile(const char* path, const char* mode)
{
    std::string p;
    if (!mode || !SystemPath(path, p))
        return nullptr;
    const bool update = std::strchr(mode, '+') != nullptr;
    int flags = 0;
    switch (mode[0])
    {
    case 'r': flags = update ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    // An 'x' refuses an existing file. It matters to open only, so it is not passed on in
    // streamMode.
    if (std::strchr(mode, 'x'))
        flags |= O_EXCL;
    const int fd = OpenRegularFile(p.c_str(), flags, 0666);
    if (fd < 0)
        return nullptr;
    // Builds "rb" or "r+b" and their like. fdopen truncates nothing for 'w'; O_TRUNC in the open
    // above has done that.
    const char streamMode[4] = {mode[0], update ? '+' : 'b', update ? 'b' : '\0', '\0'};
    FILE* file = fdopen(fd, streamMode);
    if (!file)
        close(fd);
    return file;
}

// On success the caller owns the block and frees it with delete[]. It is one byte longer than
// *size and ends in zero, so it can be read as text; an empty file succeeds with size 0.
bool ReadWholeFile(const char* path, char** block, int64_t* size)
{
    if (!block || !size)
        return false;
    *block = nullptr;
    *size = 0;
    FILE* file = OpenStdioFile(path, "rb");
    if (!file)
        return false;
    struct stat info{};
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
    {
        fclose(file);
        return false;
    }
    size_t length = static_cast<size_t>(info.st_size);
    char* data = new (std::nothrow) char[length + 1];
    if (!data)
    {
        fclose(file);
        return false;
    }
    size_t got = fread(data, 1, length, file);
    fclose(file);
    // A file that became shorter after fstat counts as a failure rather than giving a partly
    // filled block.
    if (got != length)
    {
        delete[] data;
        return false;
    }
    data[length] = 0;
    *block = data;
    *size = static_cast<int64_t>(length);
    return true;
}

bool ReadFileInto(const char* path, void* buffer, int64_t capacity, bool terminate)
{
    if (!buffer || capacity <= 0)
        return false;
    FILE* file = OpenStdioFile(path, "rb");
    if (!file)
        return false;
    struct stat info{};
    bool ok = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    int64_t size = ok ? static_cast<int64_t>(info.st_size) : 0;
    // With terminate the ending zero needs room too: a capacity of 16 takes a file of up to 15
    // bytes. A file that is too large is refused before anything is read.
    if (ok && (size > (terminate ? capacity - 1 : capacity)))
        ok = false;
    if (ok)
        ok = fread(buffer, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
    fclose(file);
    if (ok && terminate)
        static_cast<char*>(buffer)[size] = 0;
    return ok;
}

// Opens the archive anew for each entry, so calls share no file position. The capacity rule is
// that of ReadFileInto, applied to the entry's recorded size.
bool ReadArchiveEntryBytes(const SArchiveEntry* entry, void* buffer, int64_t capacity, bool terminate)
{
    if (!entry || !entry->archive || !buffer || entry->size < 0 || entry->dataOffset < 0)
        return false;
    int64_t size = entry->size;
    if (size > (terminate ? capacity - 1 : capacity))
        return false;
    FILE* file = OpenStdioFile(entry->archive->GetPath(), "rb");
    if (!file)
        return false;
    // Entry offsets count from the start of the archive's data: a data start of 64 and an offset
    // of 100 seek to 164. The sum is made in 64 bits.
    bool ok = FileSeek(file, int64_t(entry->archive->GetDataStart()) + entry->dataOffset, SEEK_SET) == 0 &&
              fread(buffer, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
    fclose(file);
    if (ok && terminate)
        static_cast<char*>(buffer)[size] = 0;
    return ok;
}

namespace
{
bool WriteWhole(const char* path, const void* data, int64_t size, bool replace)
{
    // Null data is accepted with size 0, which writes an empty file.
    if ((!data && size > 0) || size < 0)
        return false;
    CWholeFileWriter writer(path, replace);
    // If Write fails, Commit is not reached and the writer's destructor removes the temporary,
    // leaving the target as it was.
    return writer.Write(data, static_cast<size_t>(size)) && writer.Commit();
}

std::atomic<int64_t> g_FileSyncs{0};

// Counts requests, not repeats after an interrupting signal. On failure errno still holds fsync's
// error, which SyncFolder and CommitTemporaryFile look at.
bool SyncFile(int fd)
{
    g_FileSyncs.fetch_add(1, std::memory_order_relaxed);
    while (fsync(fd) != 0)
        if (errno != EINTR)
            return false;
    return true;
}
} // namespace

bool WriteWholeFile(const char* path, const void* data, int64_t size)
{
    return WriteWhole(path, data, size, true);
}

bool WriteNewWholeFile(const char* path, const void* data, int64_t size)
{
    return WriteWhole(path, data, size, false);
}

// Prepares a save but leaves the target untouched until Commit. Any failure here sets m_failed,
// after which Write returns false, so callers may test only the later calls.
CWholeFileWriter::CWholeFileWriter(const char* path, bool replace) : m_replace(replace)
{
    if (!path || !*path)
    {
        m_failed = true;
        return;
    }
    m_path = path;
    m_temporary = MakeTemporaryPath(path);
    std::string p, target;
    // What a save replaces is a file: a name that leads to a device, a FIFO or a folder is refused.
    struct stat existing{};
    if (SystemPath(path, target) && stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
    {
        Fail(S_ISDIR(existing.st_mode) ? EISDIR : EINVAL);
        m_failed = true;
        return;
    }
    // The same limit as in CommitTemporaryFile, so a temporary name that is too long fails now and
    // not after all the data has been written.
    if (!SystemPath(m_temporary.c_str(), p, kMaxPath))
    {
        Fail(errno);
        m_failed = true;
        return;
    }
    // Noted before it exists, so a scan of another thread's save never takes it for stale.
    NoteLiveTemporary(p);
    // Tells the destructor which name to take out of the live set; it stays empty if construction
    // ended before the name was noted.
    m_live = p;
    // Saves that a kill or a power loss cut short left their temporaries beside the file.
    RemoveStaleTemporaries(path);
    // A new file of this writer alone: never a link or a file someone else made.
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 || !(m_file = fdopen(fd, "wb")))
    {
        Fail(errno);
        // open worked but fdopen did not: the new file has no stream that would later lead to its
        // removal, so it goes here.
        if (fd >= 0)
        {
            close(fd);
            unlink(p.c_str());
        }
        m_failed = true;
    }
}

// Drops a save that was not committed. The name is forgotten last, once the temporary is gone or
// renamed, so no scan meets a live file that is not noted.
CWholeFileWriter::~CWholeFileWriter()
{
    Abandon();
    if (!m_live.empty())
        ForgetLiveTemporary(m_live);
}

bool CWholeFileWriter::Write(const void* data, size_t size)
{
    if (!m_file || m_failed)
        return false;
    // A short write marks the whole save as failed for good: later writes are refused and Commit
    // will not rename a file with a gap.
    if (size > 0 && (!data || fwrite(data, 1, size, m_file) != size))
    {
        Fail(errno);
        m_failed = true;
    }
    return !m_failed;
}

// The unlink depends on m_file, which Commit sets to null, so a call after Commit leaves the saved
// file alone.
void CWholeFileWriter::Abandon()
{
    if (m_file)
    {
        fclose(m_file);
        m_file = nullptr;
        unlink(ToSystemPath(m_temporary.c_str()).c_str());
    }
    m_failed = true;
}

// Works once per writer. The order matters: fflush hands the stream's buffer to the system,
// SyncFile brings it to the disk, and only then does the rename make it visible under the target's
// name.
bool CWholeFileWriter::Commit()
{
    if (!m_file)
        return false;
    bool ok = !m_failed && fflush(m_file) == 0 && !ferror(m_file) && SyncFile(fileno(m_file));
    // Taken before fclose, which may change errno.
    const int error = errno;
    // fclose stands first in the expression so that it runs even when an earlier step has failed.
    ok = fclose(m_file) == 0 && ok;
    m_file = nullptr;
    if (!ok)
        Fail(error);
    ok = ok && CommitTemporaryFile(m_temporary.c_str(), m_path.c_str(), m_replace);
    if (!ok)
        unlink(ToSystemPath(m_temporary.c_str()).c_str());
    // Marks the writer as used up, after success too.
    m_failed = true;
    return ok;
}

// A completed CWholeFileWriter save normally adds three: the stream in Commit, the temporary in
// CommitTemporaryFile and the folder in SyncFolder.
int64_t GetFileSyncCount()
{
    return g_FileSyncs.load(std::memory_order_relaxed);
}

// A rename is an entry in the folder, so it outlasts a power loss for certain only when the folder
// is synced as well. Null or empty means the current folder.
bool SyncFolder(const char* folder)
{
    const std::string p = folder && *folder ? ToSystemPath(folder) : std::string(".");
    const int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Fail(errno);
    // Some file systems cannot sync a folder; the rename itself has still happened.
    const bool ok = SyncFile(fd) || errno == EINVAL || errno == EROFS;
    close(fd);
    return ok;
}

// Syncs the temporary and gives it the target's name. With replace false an existing target makes
// it fail. After a failure the temporary may still be there, and removing it is the caller's task.
bool CommitTemporaryFile(const char* temporary, const char* target, bool replace)
{
    std::string t, p;
    if (!SystemPath(temporary, t, kMaxPath) || !SystemPath(target, p, kMaxPath))
        return Fail(errno);
    // Opened again for the sync because a caller such as CopyFileTo has not synced what it wrote.
    // fsync works on a descriptor opened for reading.
    const int fd = open(t.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Fail(errno);
    const bool synced = SyncFile(fd);
    const int error = errno;
    close(fd);
    if (!synced)
        return Fail(error);
    if (replace)
    {
        if (rename(t.c_str(), p.c_str()) != 0)
            return Fail(errno);
    }
    else if (renameat2(AT_FDCWD, t.c_str(), AT_FDCWD, p.c_str(), RENAME_NOREPLACE) != 0)
    {
        if (errno != EINVAL && errno != ENOSYS)
            return Fail(errno);
        // No atomic no-replace rename on this file system: a hard link refuses an existing name.
        if (link(t.c_str(), p.c_str()) != 0)
            return Fail(errno);
        // After link the file has both names; this removes the temporary one.
        unlink(t.c_str());
    }
    char folder[kMaxPath];
    GetParentPath(target, folder, true);
    // The result is ignored: the target already has its new content, so reporting a failure would
    // be misleading.
    SyncFolder(folder[0] ? folder : ".");
    return true;
}

// True when the real location of folder lies inside the real location of root.
bool IsPathInside(const std::string& root, const std::string& folder)
{
    char realRoot[PATH_MAX];
    char realFolder[PATH_MAX];
    // realpath resolves links and ".." and needs both paths to exist, so a missing folder counts
    // as not inside.
    if (!realpath(root.c_str(), realRoot) || !realpath(folder.c_str(), realFolder))
        return false;
    size_t n = std::strlen(realRoot);
    if (std::strncmp(realRoot, realFolder, n) != 0)
        return false;
    // The match must end at a level's border: root "/a/b" holds "/a/b" and "/a/b/c" but not
    // "/a/bc". The last test serves the root "/", whose single slash is already part of the match.
    return realFolder[n] == 0 || realFolder[n] == '/' || (n == 1 && realRoot[0] == '/');
}

// Creates root/relative one level at a time; false when a level is not a folder inside root.
bool MakeFolderInside(const std::string& root, const char* relative)
{
    std::string folder = root;
    const char* c = relative;
    while (*c)
    {
        const char* end = c;
        while (*end && *end != '/' && *end != '\\')
            ++end;
        // Empty levels, as in "a//b" or after a trailing slash, are passed over.
        if (end > c)
        {
            folder.append(1, '/').append(c, size_t(end - c));
            ::mkdir(folder.c_str(), 0755);
            // The result of mkdir is not looked at, since the level may exist already; this test
            // decides instead. It runs at each level, so a ".." or a link leading out stops the
            // walk before anything deeper is made.
            if (!IsPathInside(root, folder))
                return false;
        }
        c = *end ? end + 1 : end;
    }
    return IsPathInside(root, folder);
}

// Waits until no one else holds the lock for this path. Locks work only between those who use this
// class, as flock does not stop others from writing.
CFileLock::CFileLock(const char* path)
{
    if (!path || !*path)
        return;
    char folder[kMaxPath];
    char name[kMaxPath];
    SplitPath(path, folder, name);
    // "kits/a.wav" is locked through "kits/.a.wav.lock". The file itself would not do, because a
    // save replaces it by rename and the lock would stay with the old one. The leading dot keeps
    // the lock file out of ReadFolder's listings.
    std::string lockPath = std::string(folder[0] ? folder : ".") + "/." + name + ".lock";
    std::string p;
    if (!SystemPath(lockPath.c_str(), p, kMaxPath))
        return;
    m_fd = open(p.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return;
    while (flock(m_fd, LOCK_EX) != 0)
        if (errno != EINTR)
        {
            close(m_fd);
            m_fd = -1;
            return;
        }
}

// Closing the descriptor releases the lock. The lock file stays, because removing it could let two
// holders lock different files under one name.
CFileLock::~CFileLock()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool ReadTextLines(const char* path, std::vector<char*>& vector)
{
    FILE* file = OpenStdioFile(path, "r");
    if (!file)
        return false;
    char buffer[4096];
    // fgets takes at most 4094 characters here, so a line of 5000 arrives as two entries of 4094
    // and 906.
    while (fgets(buffer, 4095, file))
    {
        size_t n = strlen(buffer);
        if (n > 0 && buffer[n - 1] == '\n')
            buffer[--n] = 0;
        // Looked at after the newline has gone, so both "\r\n" and "\n" endings are removed. An
        // empty line is kept as an empty text.
        if (n > 0 && buffer[n - 1] == '\r')
            buffer[--n] = 0;
        char* line = new char[n + 1];
        memcpy(line, buffer, n + 1);
        vector.push_back(line);
    }
    fclose(file);
    return true;
}

// Reports no version: the fields that are given become 0 and the result is false.
bool GetFileVersion(const char*, int* major, int* minor, int* build, int* revision)
{
    for (int* field : {major, minor, build, revision})
        if (field)
            *field = 0;
    return false;
}

// Moves matching files from the source and up to four levels below it into the same folders under
// the target. True means the folders were walked, not that each file was moved.
bool MoveFolderContents(const char* sourceFolder, const char* targetFolder, const char* extension)
{
    if (!sourceFolder || !targetFolder)
        return false;
    LogLine("Moving files:", 1);
    LogText("from folder: ", 1);
    LogLine(sourceFolder, 1);
    LogText("to folder: ", 1);
    LogLine(targetFolder, 1);
    std::vector<char*> folders;
    ListFoldersRecursive(sourceFolder, folders, kMaxPath, 0, 3);
    // The recursive listing leaves out its starting folder, so it is added by hand.
    folders.push_back(NewBlock(sourceFolder, kMaxPath));
    SortStrings(folders);
    for (char* folder : folders)
    {
        char relative[kMaxPath];
        GetRelativePath(folder, sourceFolder, relative);
        // The source folder itself gives an empty relative path and maps to the target folder as
        // it stands.
        std::string target = relative[0] ? JoinPath(targetFolder, relative) : std::string(targetFolder);
        if (target.size() >= kMaxPath)
            continue;
        // The result is ignored because a target folder that exists already also gives false.
        CreateFolderRecursive(target.c_str());
        std::vector<char*> files;
        ListFiles(folder, extension, files);
        for (char* file : files)
        {
            char name[kMaxPath];
            GetFileName(file, name, true);
            // MoveFileTo does not replace, so a file whose name is taken in the target stays in
            // the source.
            MoveFileTo(file, JoinPath(target.c_str(), name).c_str());
        }
        FreeTextVector(files);
    }
    FreeTextVector(folders);
    return true;
}

// Runs the encoder as a child process and waits for it, so the caller is blocked for up to
// timeLimitMs. True means it ended by itself with exit code 0.
bool LaunchEncoder(const char* rawPath, const char* outputPath, const char* encoderPath, int timeLimitMs)
{
    if (!rawPath || !outputPath || !encoderPath || !*encoderPath || !*rawPath || !*outputPath)
        return false;
    // A path that starts with "-" would read as an option.
    auto argumentPath = [](const char* path) {
        std::string p = ToSystemPath(path);
        return p[0] == '-' ? "./" + p : p;
    };
    std::string program = ToSystemPath(encoderPath);
    // Raw samples carry no header, so the options state their form: 32-bit little-endian floats, 2
    // channels, 44100 Hz. "-y" lets the encoder overwrite an existing output without asking.
    std::vector<std::string> args = {program, "-y", "-f", "f32le", "-ac", "2", "-ar", "44100", "-i",
                                     argumentPath(rawPath), "-codec:a", "libvorbis", "-qscale:a", "8",
                                     argumentPath(outputPath)};
    // argv points into the strings of args, so args must not change or go away before posix_spawn
    // has returned.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    // With its input on /dev/null the encoder cannot wait for a key, and its output does not mix
    // with the program's own.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn takes program as a path and does not search PATH. It returns the error number
    // itself, so errno is not consulted.
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
    {
        LogText("Encoder could not be started: ", 2);
        LogLine(program.c_str(), 2);
        return false;
    }
    double start = GetMicroseconds();
    int status = 0;
    for (;;)
    {
        // WNOHANG returns 0 at once while the encoder is still running; the loop then checks the
        // time and sleeps 5 ms.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return false;
        // Milliseconds become microseconds: a limit of 2000 gives 2,000,000. The factor is a
        // double, so a large limit does not overflow an int.
        if (GetMicroseconds() - start > timeLimitMs * 1000.0)
        {
            kill(pid, SIGKILL);
            // A killed child stays as a zombie until it is waited for, so it is collected before
            // returning.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            LogLine("Encoder stopped: time limit reached", 2);
            return false;
        }
        SleepMs(5);
    }
    // An encoder ended by a signal has no exit code of its own and counts as failed.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    LogLine("Encoder failed", 2);
    return false;
}
