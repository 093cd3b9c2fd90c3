/*
 * Packs presets into one bank file (header, directory, scrambled payloads), then writes a resource
 * archive beside it and joins the two in a zip. WriteBank runs the stages in order: the body goes
 * to a temporary file, the checksum is patched into its header, the file takes the target's name,
 * and only then is the archive built. The directory stage fixes the offset and size of each
 * payload, and the payload stage must follow them exactly, because the stream is written straight
 * through without seeking. The key stream comes from the seed stored in the header.
 * RegisterPresetBankWriter hands the entry point to the preset manager.
 */
#include "presetfiles/PresetBankWriter.h"

#include "content/PresetBankFormat.h"
#include "content/PresetManager.h"
#include "content/UserManager.h"
#include "engine/EngineFolders.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Archive.h"
#include "foundation/Files.h"
#include "foundation/Hash.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "foundation/Zip.h"
#include "presettree/FolderIds.h"
#include "presettree/MasterChunkInstance.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace
{
constexpr int kPieceSize = 1024;
constexpr const char* kMakerName = "Corvane Audio";

// Writes the low byte first whatever the machine's own byte order: 0x01020304 becomes 04 03 02 01.
// The header and directory fields depend on this fixed order.
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// The low half comes first, so all eight bytes run from lowest to highest, as in Put32.
void Put64(uint8_t* p, uint64_t v)
{
    Put32(p, uint32_t(v));
    Put32(p + 4, uint32_t(v >> 32));
}

// A fixed text field: at most size - 1 characters, the rest of the field zero.
void PutText(uint8_t* field, const char* text, int size)
{
    // Copies no terminator and clears nothing, so the caller must pass a field that is already
    // zero. A null text leaves the field empty.
    if (text)
        std::memcpy(field, text, std::min(std::strlen(text), size_t(size - 1)));
}

void LogPair(const char* text, const char* value)
{
    LogLine((std::string(text) + (value ? value : "")).c_str(), LOG_NORMAL);
}

// The path with its last four characters replaced.
std::string SiblingPath(const char* path, const char* extension)
{
    const std::string p(path);
    // The dot is kept because only the four letters after it go: "Bank.vlpb" with "zip" gives
    // "Bank.zip". The path must have at least four characters, which WriteBank checks before
    // calling.
    return p.substr(0, p.size() - 4) + extension;
}

// A preset inside another bank has bankFile set and cannot be copied as a file, so it is left out,
// as is a null entry or one without a path.
bool LivesInOwnFile(const SPresetInfo* info) { return info && info->bankFile[0] == 0 && info->path[0]; }

std::string Normalised(const char* path)
{
    std::string p(path ? path : "");
    for (char& c : p)
        if (c == '\\')
            c = '/';
    // Trailing slashes go so that the caller can add exactly one. A lone "/" stays, since it is
    // the whole path.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// The bytes of one stored preset: its directory size and checksum, taken before any byte is written.
struct SStoredPreset
{
    const SPresetInfo* info;
    // Position of the payload from the start of the bank file. It stays 0 until the directory
    // stage fills it in.
    uint32_t offset;
    int32_t size;
};

// Writes the payload with exactly the directory's size: a file that shrank since is filled with
// zeros, one that grew is cut, so no later payload moves.
bool WritePayload(std::FILE* out, const SStoredPreset& preset, const uint8_t* key)
{
    // A preset of size 0 has no payload and is not opened. One that can no longer be opened still
    // fills its place, with zeros.
    std::FILE* in = preset.size > 0 ? OpenStdioFile(preset.info->path, "rb") : nullptr;
    uint8_t piece[kPieceSize];
    uint32_t position = preset.offset;
    int32_t left = preset.size;
    bool reading = in != nullptr;
    while (left > 0)
    {
        const size_t want = size_t(std::min(left, kPieceSize));
        size_t got = reading ? std::fread(piece, 1, want, in) : 0;
        if (got < want)
        {
            // Reading stops for good after the first short piece. If 200 of 1024 bytes arrive, the
            // other 824 are zero and so is every later piece.
            reading = false;
            std::memset(piece + got, 0, want - got);
        }
        // The key index follows the position in the bank file, not in the preset, so a payload's
        // scrambling depends on its offset. The offset limit checked in WriteBankBody keeps this
        // 32-bit sum from wrapping.
        for (size_t i = 0; i < want; ++i)
            piece[i] ^= key[(position + uint32_t(i)) % kBankKeyStreamSize];
        if (std::fwrite(piece, 1, want, out) != want)
        {
            if (in)
                std::fclose(in);
            return false;
        }
        position += uint32_t(want);
        left -= int32_t(want);
    }
    if (in)
        std::fclose(in);
    return true;
}

// Header, directory and payloads into the open file; false at the first write that fails.
bool WriteBankBody(std::FILE* file, const std::vector<SPresetInfo*>& presets, const char* bankName, int kind,
                   const char* editionTag, int version, uint32_t seed, const uint8_t* ownerData)
{
    // Filtered once, so that the count in the header, the directory entries and the payloads all
    // come from the same list in the same order.
    std::vector<SStoredPreset> stored;
    for (const SPresetInfo* info : presets)
        if (LivesInOwnFile(info))
            stored.push_back({info, 0, 0});

    const int headerSize = BankHeaderSize(uint32_t(version));
    const int entrySize = BankEntrySize(uint32_t(version));
    std::vector<uint8_t> header(size_t(headerSize), 0);
    Put32(header.data(), kBankFileType);
    Put32(header.data() + 4, uint32_t(version));
    Put32(header.data() + 16, uint32_t(stored.size()));
    // The same seed makes the key stream below; a reader needs it from here to undo the
    // scrambling.
    StoreBankSeed(seed, header.data() + 20);
    const bool user = kind == kBankKindUser;
    // A user bank carries the fixed text "User" in the first name field and its real name only in
    // the second. The other kinds carry the real name in both.
    PutText(header.data() + 28, user ? "User" : bankName, 64);
    PutText(header.data() + 92, bankName, 64);
    char author[64] = {};
    if (user)
        GetDefaultPresetAuthor(author, int(sizeof(author)));
    PutText(header.data() + 156, user ? author : kMakerName, 64);
    // The company of a user bank is taken from its first stored preset, or left empty when no
    // preset is stored.
    PutText(header.data() + 220, user ? (stored.empty() ? "" : stored[0].info->company) : kMakerName, 64);
    std::memcpy(header.data() + 284, ownerData, kBankOwnerDataSize);
    // The tag field exists from version 5 on. The version 4 header ends at byte 412, so writing it
    // there would run past the buffer.
    if (version >= 5)
        PutText(header.data() + 412, editionTag, 64);
    if (std::fwrite(header.data(), 1, header.size(), file) != header.size())
        return false;

    uint8_t key[kBankKeyStreamSize];
    MakeKeyStream(seed, key, kBankKeyStreamSize);
    // The first payload starts right behind the directory, whose length is known from the count.
    // With version 4 and three presets that is 412 + 3 * 3264 = 10204.
    uint64_t offset = uint64_t(headerSize) + uint64_t(entrySize) * stored.size();
    std::vector<uint8_t> entry(size_t(entrySize), 0);
    for (SStoredPreset& preset : stored)
    {
        const SPresetInfo* info = preset.info;
        int64_t size = 0;
        // Only a file that opens gets a size. A missing one keeps its directory entry with size 0
        // and checksum 0, so the count in the header stays right.
        if (std::FILE* probe = OpenStdioFile(info->path, "rb"))
        {
            std::fclose(probe);
            size = std::max<int64_t>(0, GetFileSizeBytes(info->path));
        }
        // Payload offsets are 32-bit: a bank that would outgrow them is not written.
        if (size > INT32_MAX || offset + uint64_t(size) > UINT32_MAX)
        {
            LogPair("Preset manager save preset bank: the bank grows too large at preset: ", info->path);
            return false;
        }
        preset.offset = uint32_t(offset);
        preset.size = int32_t(size);
        offset += uint64_t(size);

        // The buffer is reused and PutText does not clear, so without this a short name would be
        // followed by the end of a longer one before it.
        std::fill(entry.begin(), entry.end(), uint8_t(0));
        PutText(entry.data(), info->name, 64);
        PutText(entry.data() + 64, info->presetId, 32);
        PutText(entry.data() + 96, info->author, 64);
        Put32(entry.data() + 160, preset.offset);
        Put32(entry.data() + 164, uint32_t(preset.size));
        Put64(entry.data() + 168, info->presetHash);
        // Taken over the preset file as it lies on disk, so it matches the payload after
        // unscrambling, not the bytes in the bank.
        Put64(entry.data() + 176, size > 0 ? FileChecksum(info->path, 0, 63) : 0);
        PutText(entry.data() + 184, info->categories, 1024);
        PutText(entry.data() + 1208, info->styles, 1024);
        PutText(entry.data() + 2232, info->attributes, 1024);
        Put32(entry.data() + 3256, uint32_t(info->chunkVersion));
        Put32(entry.data() + 3260, uint32_t(GetFileModificationTime(info->path)));
        // Version 4 entries end at byte 3264, so this field is written only where the larger entry
        // has room for it.
        if (version >= 5)
            Put32(entry.data() + 3264, 15);
        if (std::fwrite(entry.data(), 1, entry.size(), file) != entry.size())
            return false;
    }
    // Payloads go out in directory order with nothing between them, which is what makes the stream
    // position equal each stored offset.
    for (const SStoredPreset& preset : stored)
        if (!WritePayload(file, preset, key))
            return false;
    // WriteBank next reads the file by its path for the checksum, so no bytes may remain in the
    // stream's buffer.
    return std::fflush(file) == 0;
}

bool ReplaceFile(const std::string& from, const char* to)
{
    return CommitTemporaryFile(from.c_str(), to);
}

// Every waveform of the library read from a file in the factory waveform folder.
void AddFactoryWaveforms(CMyArchive* archive)
{
    CWaveTableManager* library = GetWaveTableManager();
    if (!library)
        return;
    char folder[kMaxPath] = {};
    GetFolderPath(folder, kMaxPath, kFolderFactoryWaveforms);
    // The closing slash keeps a sibling folder such as "Waves2" from matching "Waves".
    const std::string prefix = Normalised(folder) + "/";
    // An empty folder path would leave just "/" as prefix, and that would match every absolute
    // path.
    if (prefix.size() <= 1)
        return;
    // Held over the whole loop, so the count and the indices stay valid while waveforms are added.
    CLockScope guard(library->GetLock());
    for (int i = 0; i < library->GetSingleCycleWaveformCount(); ++i)
    {
        const CSingleCycleWaveform* w = library->GetSingleCycleWaveform(i);
        // A waveform with an archive entry lives inside an archive and has no loose file to add.
        if (!w || !w->GetPath() || !w->GetPath()[0] || w->GetArchiveEntry())
            continue;
        if (Normalised(w->GetPath()).compare(0, prefix.size(), prefix) != 0)
            continue;
        archive->AddFile(w->GetPath(), kArchiveKindSingleCycleWave, w->GetFolder(), 1);
    }
}

// Loads each preset into an instance of the writer's own (no audio thread renders it, so no
// fade is waited for) and lets its tree add the user resources it uses.
void AddPresetResources(CMyArchive* archive, const std::vector<SPresetInfo*>& presets)
{
    // One instance serves all presets in turn; each load is followed at once by collecting from
    // the tree it built.
    auto instance = std::make_unique<CMidiSynthPlugin>(nullptr, 44100, 0);
    instance->SetLoadFadeWaitScale(0.0f);
    for (const SPresetInfo* info : presets)
    {
        if (!LivesInOwnFile(info))
            continue;
        const int result = instance->LoadPresetFile(info->path, -1, nullptr, 1, false);
        if (result != 0)
        {
            LogPair("Preset manager save preset bank: cannot load preset for its resources: ", info->path);
            // A preset that does not load costs only its resources. It is already in the bank, and
            // the export goes on.
            continue;
        }
        if (CMasterChunkInstance* root = instance->GetRoot())
            root->CollectResourceFiles(archive, false, true, true);
    }
}

bool WriteBank(const std::vector<SPresetInfo*>& presets, const char* bankName, const char* bankPath, int kind,
               const char* editionTag, int version)
{
    // Four letters of extension and something before them: SiblingPath would cut below zero on a
    // shorter path.
    if (!bankPath || std::strlen(bankPath) < 5)
        return false;
    const char* tag = editionTag ? editionTag : "";
    const char* name = bankName ? bankName : "";
    if (version < 4 || version > 6)
    {
        LogPair("Preset manager save preset bank: format version not supported for file: ", bankPath);
        return false;
    }
    // Written beside the target and renamed over it: a failed write leaves an earlier bank whole.
    const std::string temporary = MakeTemporaryPath(bankPath);
    std::FILE* file = OpenStdioFile(temporary.c_str(), "w+b");
    if (!file)
    {
        LogPair("Preset manager save preset bank: cannot create file: ", bankPath);
        return false;
    }
    LogLine((std::string("Preset manager save preset bank for product: ") + tag + " to file: " + bankPath).c_str(),
            LOG_NORMAL);

    // Stays all zero except for a user bank. The same bytes go into the seed and the header.
    uint8_t owner[kBankOwnerDataSize] = {};
    if (kind == kBankKindUser)
    {
        const CUserManager* users = GetUserManager();
        MakeBankOwnerData(users ? users->GetEmailAddress().c_str() : "", owner);
    }
    // Looks at the target path, not the temporary one. The answer goes into the seed choice, so a
    // bank saved as ".iosb" is told apart from a ".vlpb" one.
    const bool desktop = std::strstr(bankPath, ".vlpb") != nullptr;
    const uint32_t seed = BankSeedFor(kind, desktop, tag, owner);

    bool ok = WriteBankBody(file, presets, name, kind, tag, version, seed, owner);
    // The sum starts at byte 16 and is stored in bytes 8 to 15, so it does not cover itself.
    // Expansion banks keep zeros there.
    if (ok && kind != kBankKindExpansion)
    {
        uint8_t sum[8];
        Put64(sum, FileChecksum(temporary.c_str(), 16, 63));
        ok = FileSeek(file, 8, SEEK_SET) == 0 && std::fwrite(sum, 1, 8, file) == 8;
    }
    // fclose stands first so that it runs even when an earlier step failed. Its result counts too,
    // since buffered bytes may fail only now.
    ok = std::fclose(file) == 0 && ok;
    if (!ok || !ReplaceFile(temporary, bankPath))
    {
        RemoveFile(temporary.c_str());
        LogPair("Preset manager save preset bank: writing failed for file: ", bankPath);
        return false;
    }

    const std::string archivePath = SiblingPath(bankPath, "vlar");
    auto archive = std::make_unique<CMyArchive>(archivePath.c_str(), 0);
    // The name decides here, not the kind. A bank named "Factory Presets" gets the factory
    // waveforms and no zip; a factory kind called "Factory1" is treated like the others.
    const bool factory = std::strcmp(name, "Factory Presets") == 0;
    if (factory)
        AddFactoryWaveforms(archive.get());
    else
        AddPresetResources(archive.get(), presets);
    LogPair("Saving archive to file: ", archivePath.c_str());
    if (!archive->Save())
    {
        LogPair("Preset manager save preset bank: writing failed for file: ", archivePath.c_str());
        return false;
    }
    // The archive object is released before its file is zipped and removed.
    archive.reset();
    if (factory)
        return true;

    // A fresh zip beside the target, moved over it: an older zip of the name keeps no entries.
    const std::string zipPath = SiblingPath(bankPath, "zip");
    const std::string zipTemporary = MakeTemporaryPath(zipPath.c_str());
    const char* members[2] = {bankPath, archivePath.c_str()};
    // The loose bank and archive are removed only once the zip stands at its final path. When
    // zipping fails both stay, and the call still returns true because the bank was written.
    if (AddFilesToZip(zipTemporary.c_str(), members, 2) && ReplaceFile(zipTemporary, zipPath.c_str()))
    {
        RemoveFile(bankPath);
        RemoveFile(archivePath.c_str());
    }
    else
    {
        RemoveFile(zipTemporary.c_str());
        LogPair("Preset manager save preset bank: cannot write zip file: ", zipPath.c_str());
    }
    return true;
}
}  // namespace

bool WritePresetBank(const std::vector<SPresetInfo*>& presets, const char* bankName, const char* bankPath, int kind,
                     const char* editionTag, int formatVersion)
{
    return WriteBank(presets, bankName, bankPath, kind, editionTag, formatVersion);
}

void RegisterPresetBankWriter() { SetPresetBankWriter(&WritePresetBank); }

// out must hold kBankOwnerDataSize bytes. The text is "owner " and 16 hex digits, 22 characters,
// with zeros after it. A null address is hashed like an empty one.
void MakeBankOwnerData(const char* emailAddress, uint8_t* out)
{
    std::memset(out, 0, kBankOwnerDataSize);
    char text[kBankOwnerDataSize];
    std::snprintf(text, sizeof(text), "owner %016llx",
                  static_cast<unsigned long long>(HashStringNoCase64(emailAddress ? emailAddress : "")));
    // Only the text itself is copied: the rest of the local buffer was never set and must not
    // reach the bank.
    std::memcpy(out, text, std::strlen(text));
}
