// Files, folders and paths: the only place that calls the operating system's file
// functions. Paths are narrow UTF-8 texts; both the back slash and the slash are
// separators, and the paths built here use the slash. Texts this part builds are
// cut at 511 characters, so path outputs need buffers of kMaxPath bytes.
#pragma once
#include "foundation/Md5.h"
#include "foundation/Zip.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct SArchiveEntry;

constexpr int kMaxPath = 512;
// Paths of single-file operations must fit 255 UTF-16 units (terminator included).
constexpr int kMaxFilePathUnits = 255;
// Code page of every narrow path: UTF-8.
constexpr int ProgramCodePage = 65001;
// How long LaunchEncoder lets the encoder run before it is stopped.
constexpr int kEncoderTimeLimitMs = 120000;

// The operating system's error code (errno) of the last failed CreateFolderRecursive,
// CopyFileTo, MoveFileTo, RemoveFile or ClearFileAttributes; never cleared.
extern std::atomic<int> LastFileError;

// ---- Conversions and known folders ----

// UTF-8 to wide characters (code points) and back; the count of units written,
// terminator included, or 0 when the output is too small or an argument is null.
int NarrowToWide(const char* text, wchar_t* out, int count);
int WideToNarrow(const wchar_t* wide, char* out, int size);
// The form a path takes at the file-system boundary (back slashes become slashes).
std::string ToSystemPath(const char* path);

// Known folders (see Folders.h for the program's own ones); empty when the path
// does not fit size bytes. True when a path was written.
bool GetDocumentsFolder(char* out, int size);
bool GetDownloadsFolder(char* out, int size);
bool GetLocalAppDataFolder(char* out, int size);
bool GetProgramFilesFolder(char* out, int size);
bool GetPublicDocumentsFolder(char* out, int size);

// ---- Path texts (no file-system access; outputs of kMaxPath bytes) ----

void SplitPath(const char* path, char* folder, char* name);
void GetFileName(const char* path, char* out, bool keepExtension);
// At most 8 characters, so out needs 9 bytes.
void GetFileExtension(const char* path, char* out, bool lowerCase);
void GetParentPath(const char* path, char* out, bool stripSeparator);
void GetParentFolderName(const char* path, char* out, bool fullPath);
void GetRelativePath(const char* path, const char* prefix, char* out);
bool IsAbsolutePath(const char* path);
bool IsDriveRoot(const char* path);
void ConvertPathSeparators(char* text, bool toSlash);
void AppendExtensionIfAbsent(char* path, const char* extension, int limit);
void RemoveSuffix(const char* suffix, char* text);
bool ResolveParentReferences(char* folder, char* relative, bool useSlash);
bool FileNameMatchesFolder(const char* path);

// The local path one "file:" URI of a drop names: "file:///p", "file://localhost/p", "file://<this
// machine's name>/p" or "file:/p", percent-decoded. False for any other scheme or host, a bad escape,
// a control byte (an escaped one such as %00 too), a path that is not absolute or one that does
// not fit kMaxPath bytes (a cut path would name another file).
bool DecodeFileUri(const std::string& uri, std::string& path);

// ---- File-system tests and operations ----

bool FileExists(const char* path);
bool FolderExists(const char* path);
int64_t GetFileSizeBytes(const char* path);
// Last write time in seconds since 1970; 0 when the file is missing.
int32_t GetFileModificationTime(const char* path);
// Creates the missing parents first; false when the folder already existed or failed.
bool CreateFolderRecursive(const char* path);
// Copies, replacing an existing target: the copy is written whole beside the target and takes its
// place in one step, so a failed copy (a full disk) leaves the old target as it was.
bool CopyFileTo(const char* source, const char* target);
// Moves or renames; fails when the target exists (never replaces it).
bool MoveFileTo(const char* source, const char* target);
bool RemoveFile(const char* path);
// A name beside the file for writing it whole before it is renamed over the file; unique per
// process and call, so two writers of one file never share their temporary file.
std::string MakeTemporaryPath(const char* path);
// Removes the temporaries beside path that saves cut short left: those of processes that are gone
// and those of this process that none of its writers holds. Every whole-file save runs it first.
void RemoveStaleTemporaries(const char* path);
// Makes the file writable by its owner again.
bool ClearFileAttributes(const char* path);
bool SetSharedFilePermissions(const char* path);
int FileSeek(FILE* file, int64_t offset, int origin);

// ---- Listings (heap texts, free with delete[]) ----

// Plain files of one folder whose names match "*." + extension, case-insensitively
// as on Windows ("*" or an extension beginning with "*" lists every file); names
// beginning with "." are skipped. Entries are folder/name[?suffix]. Returns the count added.
int ListFiles(const char* folder, const char* extension, std::vector<char*>& vector, const char* suffix = nullptr);
// Sub-folders (names beginning with "." skipped): the name, or folder/name when fullPath is 1.
int ListFolders(const char* folder, std::vector<char*>& vector, int fullPath);
// Sub-folders depth-first, each entry a blockSize-byte text folder/name, listed in
// turn while depth is below maxDepth.
int ListFoldersRecursive(const char* folder, std::vector<char*>& vector, int blockSize, int depth, int maxDepth);
// Frees the texts of a listing and empties it.
void FreeTextVector(std::vector<char*>& vector);

// ---- Saving whole ----

// Every save of a user's file goes through here: the bytes go to a temporary beside the target,
// unique to this writer, every write and the close are checked, the temporary is flushed to the
// disk and renamed over the target, then the folder is flushed. Until Commit the target is not
// touched; a writer dropped without Commit removes its temporary. After a power loss the target
// is the old file or the new one, never empty or cut.
class CWholeFileWriter
{
public:
    // replace false: Commit fails (LastFileError EEXIST) when the target exists by then.
    explicit CWholeFileWriter(const char* path, bool replace = true);
    ~CWholeFileWriter();
    CWholeFileWriter(const CWholeFileWriter&) = delete;
    CWholeFileWriter& operator=(const CWholeFileWriter&) = delete;

    // The temporary's stream for writers that print; null when it could not be made.
    FILE* GetFile() const { return m_file; }
    bool IsOpen() const { return m_file != nullptr; }
    // Where the bytes are until Commit.
    const std::string& GetTemporaryPath() const { return m_temporary; }
    bool Write(const void* data, size_t size);
    // Flushes, syncs and closes the temporary and moves it into place; false when any step
    // failed (the temporary is then gone and the target as it was).
    bool Commit();
    // Drops what was written; the target stays as it was.
    void Abandon();

private:
    std::string m_path;
    std::string m_temporary;
    std::string m_live; // the temporary's system path while this writer holds it
    FILE* m_file = nullptr;
    bool m_replace = true;
    bool m_failed = false;
};

// Moves a finished temporary file over the target the same way (synced before and after);
// on failure the temporary stays for the caller to remove.
bool CommitTemporaryFile(const char* temporary, const char* target, bool replace = true);
// Flushes a folder's entries (a rename into it) to the disk.
bool SyncFolder(const char* folder);
// Syncs of files and folders this process has made (for diagnostics and tests).
int64_t GetFileSyncCount();

// True when the real location of folder lies inside the real location of root.
bool IsPathInside(const std::string& root, const std::string& folder);
// Creates root/relative one level at a time, each level checked to stay inside root, so a link
// planted in root cannot lead a write elsewhere; false when a level is not a folder inside root.
bool MakeFolderInside(const std::string& root, const char* relative);

// An advisory lock between processes (and threads) around a read-modify-write of one file:
// taken on a hidden lock file beside it (".<name>.lock"), since the file itself is replaced by
// rename. Held until the object goes; IsHeld is false when the lock file cannot be made.
class CFileLock
{
public:
    explicit CFileLock(const char* path);
    ~CFileLock();
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// ---- Whole files and lines ----

// Opens a regular file only, checked on the opened descriptor, so a FIFO or a device under a
// file's name never blocks the caller; the descriptor is close-on-exec. flags as for open(2);
// -1 with errno set (EINVAL for a FIFO or device) otherwise.
int OpenRegularFile(const char* systemPath, int flags, int permissions = 0666);
// fopen's modes ("r", "wb", "rb+", "wbx", ...), through OpenRegularFile.
FILE* OpenStdioFile(const char* path, const char* mode);
// A new heap block (delete[]) holding the file's bytes.
bool ReadWholeFile(const char* path, char** block, int64_t* size);
bool ReadFileInto(const char* path, void* buffer, int64_t capacity, bool terminate);
// The same for one entry of a resource archive, read from the archive's file.
bool ReadArchiveEntryBytes(const SArchiveEntry* entry, void* buffer, int64_t capacity, bool terminate);
// Creates or replaces the file with the bytes, whole or not at all (see CWholeFileWriter).
bool WriteWholeFile(const char* path, const void* data, int64_t size);
// The same, but never replaces a file that is there (false, LastFileError EEXIST).
bool WriteNewWholeFile(const char* path, const void* data, int64_t size);
// Every line (at most 4094 characters a piece, line end removed) as a heap text.
bool ReadTextLines(const char* path, std::vector<char*>& vector);
// Linux files carry no version resource: always false.
bool GetFileVersion(const char* path, int* major, int* minor, int* build, int* revision);

// Moves the files with the extension of a folder tree into the same tree under target.
bool MoveFolderContents(const char* sourceFolder, const char* targetFolder, const char* extension);

// Encodes raw interleaved 32-bit float stereo at 44100 Hz into an Ogg Vorbis file
// with the encoder program (FFmpeg), started with an argument vector (no shell).
// False when it cannot start, exits with an error or runs past the time limit
// (it is then stopped).
bool LaunchEncoder(const char* rawPath, const char* outputPath, const char* encoderPath,
                   int timeLimitMs = kEncoderTimeLimitMs);

// ---- Sample file names ----

// A note name with the note value it stands for (a table ends at a null name).
struct SNoteNameValue
{
    const char* name;
    int note;
};

// Reads the name, note, velocity and tempo fields sample libraries put into file
// names ("Piano_C#4_100.wav", "Kick-120.wav"). name and suffix take 64 bytes; size
// and ignored are not used. rootNote, velocity, velocityLow and velocityHigh are -1
// when the name does not give them; tempo is written only when the name gives one.
// Always true.
bool ParseSampleFileName(const char* path, int size, char* name, char* suffix, const char* ignored,
                         bool* nameIsFileName, int* rootNote, float* velocity, int* velocityLow,
                         int* velocityHigh, int* tempo, bool splitSuffix, bool readTempo);
// Guesses a sample's root note from the "."- or "_"-separated tokens of its name;
// see the source for the rules. name and folder take 64 bytes.
bool ParseSampleNameTokens(const char* path, int length, bool dropExtension, char* name, char* folder,
                           bool* nameIsFileName, int* rootNote, int* number1, int* number2, int* number3,
                           char joinChar, const SNoteNameValue* nameTable);
// The first "."-separated token (from the start) that reads as a note above 0; else 0.
int NoteFromName(const char* name, bool forceDefaultOffset);
// The same over at most length - 1 characters, from the last token (the one before
// it with skipLast) down to the second.
int NoteFromDottedName(const char* name, int length, bool skipLast);
