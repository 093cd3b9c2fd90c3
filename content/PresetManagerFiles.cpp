// MIDI program banks, the metadata cache, user preset folders and partial preset files.
#include "content/PresetManager.h"

#include "content/MidiBank.h"
#include "content/PresetBank.h"
#include "foundation/Files.h"
#include "foundation/Folders.h"
#include "foundation/Hash.h"
#include "foundation/Log.h"
#include "foundation/RegistrationHooks.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"
#include "presettree/FolderIds.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/QVChunkDataParser.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <cerrno>
#include <sys/stat.h>
#include <mutex>
#include <set>

namespace
{
// Keeps the preset manager's lists on disk and in memory: MIDI program banks in numbered slots,
// the preset metadata cache, the user's preset folders and the partial preset files found by
// folder scans. Bank and cache saves read the file again under a file lock, merge in what another
// running copy wrote, and print a new document that replaces the old only if it differs. Loading
// resolves bank programs against presets already in the manager's lists, so presets have to be
// loaded before MIDI banks. Nearly all shared state is guarded by m_lock, while bank sizes are
// also published through atomics for readers that take no lock.
constexpr const char* kFoldersFileType = "Velmora Folder Locations";
// Stands in for the host's last version when there is no host. It lies just above the 17700 limit
// in LoadPresetMetadata, so without a host the cache is still accepted.
constexpr int kCurrentVersionNumber = 17701;

// Turns a missing attribute into an empty string, so callers can test the first character or pass
// the result on without a null check.
const char* Attribute(const tinyxml2::XMLElement* e, const char* name)
{
    const char* value = e->Attribute(name);
    return value ? value : "";
}

// Prints the document beside the file and renames it over the file: a failed write leaves
// the old file whole. A file that already holds these bytes is left alone: a quit saves the
// caches more than once, and each replacement waits for the disk.
bool SaveDocument(tinyxml2::XMLDocument& document, const std::string& path)
{
    // An empty path is how callers learn that there is no user folder, so nothing is printed or
    // written.
    if (path.empty())
        return false;
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    // CStrSize counts the terminating zero, which must not reach the file: a document printed as
    // 10 characters reports 11 and is written as 10 bytes.
    const int64_t size = int64_t(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
    char* current = nullptr;
    int64_t currentSize = 0;
    bool same = false;
    // The sizes are compared first, so memcmp never reads past the shorter buffer. A failed read
    // leaves "same" false and the document is written.
    if (ReadWholeFile(path.c_str(), &current, &currentSize))
        same = currentSize == size && std::memcmp(current, printer.CStr(), size_t(size)) == 0;
    delete[] current;
    // An unchanged file counts as saved, so callers may clear their changed flags either way.
    return same || WriteWholeFile(path.c_str(), printer.CStr(), size);
}

// Larger than any list of presets or banks this program writes.
constexpr int64_t kMaxListFileSize = int64_t(256) << 20;

// The outcome decides what a merging save may do: kAbsent and kRead let it go on, kUnreadable
// first needs the file moved aside, and kRefused stops it.
enum class EListFile
{
    kAbsent,
    kRead,
    kUnreadable, // a regular file that is too large or not XML
    kRefused,    // a folder, FIFO or device under the file's name
};

// Reads an XML list file without blocking on a special file or taking a file of any size.
EListFile ReadListFile(const std::string& path, tinyxml2::XMLDocument& document)
{
    struct stat info{};
    // Only a missing file or a missing parent folder counts as absent. Another error, such as
    // denied access, means something may be there, and reporting it as absent would let a save
    // write over it.
    if (path.empty() || stat(ToSystemPath(path.c_str()).c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR || path.empty() ? EListFile::kAbsent : EListFile::kRefused;
    // Checked before the file is opened, because opening a FIFO for reading can block until a
    // writer appears.
    if (!S_ISREG(info.st_mode))
        return EListFile::kRefused;
    if (info.st_size > kMaxListFileSize)
        return EListFile::kUnreadable;
    char* data = nullptr;
    int64_t size = 0;
    // The file exists but could not be read, so its content is unknown. It is refused rather than
    // called unreadable, which keeps a save from moving or replacing it.
    if (!ReadWholeFile(path.c_str(), &data, &size))
        return EListFile::kRefused;
    // The size is tested again because the file may have grown since stat. A document without a
    // root element also counts as not parsed, so callers can use RootElement() after kRead without
    // a null check.
    const bool parsed = size <= kMaxListFileSize && document.Parse(data, size_t(size)) == tinyxml2::XML_SUCCESS &&
                        document.RootElement();
    // The document keeps its own copy of the text, so the buffer can go right after Parse.
    delete[] data;
    return parsed ? EListFile::kRead : EListFile::kUnreadable;
}

// Reads the list file a save merges with (the caller holds its lock). An unreadable file is kept
// under another name so the save can go on without losing it; false when the save must not
// replace what is there.
bool ReadListFileToMerge(const std::string& path, tinyxml2::XMLDocument& document, bool& read)
{
    // Stays false when the function returns true for an absent file or one moved aside. The caller
    // then has nothing to merge with and writes its own state alone.
    read = false;
    const EListFile state = ReadListFile(path, document);
    if (state == EListFile::kRead)
        read = true;
    if (state == EListFile::kRead || state == EListFile::kAbsent)
        return true;
    // The names are tried in order: ".unreadable", then ".unreadable2" up to ".unreadable9". The
    // first move that works ends the search; if all nine fail, the save is refused. A kRefused
    // file skips the loop and is refused at once.
    if (state == EListFile::kUnreadable)
        for (int n = 1; n <= 9; ++n)
        {
            const std::string aside = path + ".unreadable" + (n > 1 ? std::to_string(n) : std::string());
            if (CommitTemporaryFile(path.c_str(), aside.c_str(), false))
            {
                LogText("Preset manager could not read the file, kept it as: ", LOG_ERROR);
                LogLine(aside.c_str(), LOG_ERROR);
                return true;
            }
        }
    LogText("Preset manager left a file it could not read or keep aside in place: ", LOG_ERROR);
    LogLine(path.c_str(), LOG_ERROR);
    return false;
}

// Has to pass before a slot indexes the bank, size or changed arrays; kMidiBankSlots itself is
// already out of range.
bool ValidSlot(int slot) { return slot >= 0 && slot < kMidiBankSlots; }
} // namespace

// ---------------------------------------------------------------------------------------
// MIDI program banks

void CPresetManager::PublishMidiBankSize(int slot)
{
    // Callers hold m_lock and call this after each change that can alter the slot's program count.
    // The release store pairs with the acquire load in GetMidiBankSize; a slot without a bank
    // publishes 0.
    if (ValidSlot(slot))
        m_midiBankSizes[slot].store(m_midiBanks[slot] ? m_midiBanks[slot]->GetProgramCount() : 0,
                                    std::memory_order_release);
}

void CPresetManager::MarkMidiBanksChanged(int slot)
{
    // Two levels of flags: this one lets SaveMidiBanks do any work at all, and the slot's own flag
    // decides whether memory or the file supplies that slot.
    m_midiBanksChanged = true;
    if (ValidSlot(slot))
        m_midiSlotsChanged[size_t(slot)] = true;
}

// The manager keeps ownership. The lock ends with this call, so the pointer holds only until the
// slot's bank is deleted, replaced or reloaded.
CMidiBank* CPresetManager::GetMidiBank(int slot) const
{
    CLockScope scope(m_lock);
    return ValidSlot(slot) ? m_midiBanks[slot] : nullptr;
}

// The text belongs to the bank, so it lasts no longer than the bank and its current name. An empty
// slot gives null, not an empty string.
const char* CPresetManager::GetMidiBankName(int slot) const
{
    CLockScope scope(m_lock);
    return ValidSlot(slot) && m_midiBanks[slot] ? m_midiBanks[slot]->GetName() : nullptr;
}

// Takes no lock and never touches the bank itself; it returns the count last published for the
// slot, so it can be called while another thread holds m_lock.
int CPresetManager::GetMidiBankSize(int slot) const
{
    return ValidSlot(slot) ? m_midiBankSizes[slot].load(std::memory_order_acquire) : 0;
}

const SPresetInfo* CPresetManager::GetMidiProgram(int slot, int program) const
{
    CLockScope scope(m_lock);
    const CMidiBank* bank = ValidSlot(slot) ? m_midiBanks[slot] : nullptr;
    return bank ? bank->GetProgram(program) : nullptr;
}

// Counts up to the last program that holds a preset, and leaves gaps before it in the count. A
// bank of 128 entries whose last preset is at index 5 gives 6; one with no preset gives 0.
int CPresetManager::GetListedMidiProgramCount(int slot) const
{
    CLockScope scope(m_lock);
    const CMidiBank* bank = ValidSlot(slot) ? m_midiBanks[slot] : nullptr;
    int count = bank ? bank->GetProgramCount() : 0;
    while (count > 0 && !bank->GetProgram(count - 1))
        --count;
    return count;
}

// SaveMidiBanks calls this while it already holds m_lock, so the lock has to allow a second entry
// by the same thread.
bool CPresetManager::HasMidiPrograms() const
{
    CLockScope scope(m_lock);
    for (const CMidiBank* bank : m_midiBanks)
        if (bank && bank->GetProgramCount() > 0)
            return true;
    return false;
}

void CPresetManager::SetMidiProgram(int slot, int program, SPresetInfo* info)
{
    CLockScope scope(m_lock);
    if (!ValidSlot(slot) || program < 0)
        return;
    if (!m_midiBanks[slot])
    {
        // A bank created by setting one program starts with 128 empty entries, so the program can
        // land at its own index, say 40, with nothing before it.
        m_midiBanks[slot] = new CMidiBank(slot, "New Bank", nullptr, nullptr, nullptr, nullptr, nullptr);
        for (int i = 0; i < 128; ++i)
            m_midiBanks[slot]->AddProgram(nullptr);
    }
    MarkMidiBanksChanged(slot);
    m_midiBanks[slot]->SetProgram(program, info);
    // Published after SetProgram, so the size reflects the bank as it now stands.
    PublishMidiBankSize(slot);
}

// Fills a slot from a filtered preset list, but only if the slot has no bank or a bank without
// programs; otherwise it returns false and changes nothing. The filters are stored with the bank
// so that they can be saved with it.
bool CPresetManager::AssignPresetsToMidiBank(const std::vector<SPresetInfo*>& presets, const char* categoryFilter,
                                             const char* styleFilter, const char* attributeFilter,
                                             const char* authorFilter, const char* bankFilter, int slot)
{
    CLockScope scope(m_lock);
    if (!ValidSlot(slot) || (m_midiBanks[slot] && m_midiBanks[slot]->GetProgramCount() > 0))
        return false;
    LogLine("Preset manager assign presets to midi bank", LOG_NORMAL);
    char name[64] = {};
    // The first filter that narrows the list names the bank, in the order bank, category, author,
    // attribute. Null, empty and "(All)" values are passed over, the style filter is not
    // considered, and if none fits the name stays empty.
    for (const char* candidate : {bankFilter, categoryFilter, authorFilter, attributeFilter})
        if (candidate && candidate[0] && !std::strstr(candidate, "(All)"))
        {
            // The name is cut to fit the 64-byte buffer and then at the first percent sign:
            // "Pads%2" becomes "Pads".
            StrCopy(name, candidate, 63);
            if (char* percent = std::strchr(name, '%'))
                *percent = 0;
            break;
        }
    // The constructor takes the filters as bank, author, style, attributes, category, which is not
    // the order of this method's parameters. They are all plain strings, so the compiler would not
    // notice a swap.
    auto* bank = new CMidiBank(slot, name, bankFilter, authorFilter, styleFilter, attributeFilter, categoryFilter);
    for (SPresetInfo* info : presets)
        bank->AddProgram(info);
    // Whatever is deleted here has no programs, as the check at the top made sure; deleting null
    // does nothing.
    delete m_midiBanks[slot];
    m_midiBanks[slot] = bank;
    PublishMidiBankSize(slot);
    MarkMidiBanksChanged(slot);
    return true;
}

void CPresetManager::DeleteMidiBank(int slot)
{
    CLockScope scope(m_lock);
    if (!ValidSlot(slot) || !m_midiBanks[slot])
        return;
    CMidiBank* bank = m_midiBanks[slot];
    // The slot is emptied and its size published as 0 before the bank is freed, so a reader
    // without the lock does not see a count for a bank that is gone.
    m_midiBanks[slot] = nullptr;
    PublishMidiBankSize(slot);
    delete bank;
    MarkMidiBanksChanged(slot);
}

bool CPresetManager::RenameMidiBank(int slot, const char* name)
{
    CLockScope scope(m_lock);
    if (!ValidSlot(slot) || !m_midiBanks[slot])
        return false;
    m_midiBanks[slot]->SetName(name);
    MarkMidiBanksChanged(slot);
    return true;
}

void CPresetManager::MoveMidiBankUp(int slot)
{
    // Moving slot 3 up is the same swap as moving slot 2 down. Slot 0 has nothing above it and is
    // left alone.
    if (slot >= 1 && slot < kMidiBankSlots)
        MoveMidiBankDown(slot - 1);
}

void CPresetManager::MoveMidiBankDown(int slot)
{
    CLockScope scope(m_lock);
    // The last slot has no neighbour below, so slot + 1 stays within the arrays.
    if (slot < 0 || slot >= kMidiBankSlots - 1)
        return;
    // Only the pointers trade places, and either may be null, which moves a bank into an empty
    // slot. Each bank also stores its own number, so the loop sets that again, republishes both
    // sizes and marks both slots; marking just one would let a save take the other from the file
    // and repeat or lose a bank.
    std::swap(m_midiBanks[slot], m_midiBanks[slot + 1]);
    for (int s : {slot, slot + 1})
    {
        if (m_midiBanks[s])
            m_midiBanks[s]->SetBankNumber(s);
        PublishMidiBankSize(s);
        MarkMidiBanksChanged(s);
    }
}

void CPresetManager::MoveMidiProgramUp(int slot, int program)
{
    CLockScope scope(m_lock);
    CMidiBank* bank = ValidSlot(slot) ? m_midiBanks[slot] : nullptr;
    // Program 0 cannot move up. A move leaves the count as it was, so no size is published here or
    // in MoveMidiProgramDown.
    if (!bank || program < 1 || program >= bank->GetProgramCount())
        return;
    bank->MoveProgramUp(program);
    MarkMidiBanksChanged(slot);
}

void CPresetManager::MoveMidiProgramDown(int slot, int program)
{
    CLockScope scope(m_lock);
    CMidiBank* bank = ValidSlot(slot) ? m_midiBanks[slot] : nullptr;
    // The last program cannot move down: in a bank of 128, index 126 is the highest accepted.
    if (!bank || program < 0 || program >= bank->GetProgramCount() - 1)
        return;
    bank->MoveProgramDown(program);
    MarkMidiBanksChanged(slot);
}

void CPresetManager::RemoveMidiProgram(int slot, int program)
{
    CLockScope scope(m_lock);
    CMidiBank* bank = ValidSlot(slot) ? m_midiBanks[slot] : nullptr;
    if (!bank || program < 0 || program >= bank->GetProgramCount())
        return;
    bank->RemoveProgram(program);
    PublishMidiBankSize(slot);
    MarkMidiBanksChanged(slot);
}

void CPresetManager::SaveMidiBanks()
{
    // m_lock is taken before the file's lock, here and in SavePresetMetadata. Taking them the
    // other way round elsewhere could leave two threads waiting for each other.
    CLockScope scope(m_lock);
    if (!HasMidiPrograms())
    {
        m_midiBanksChanged = false;
        m_midiSlotsChanged.fill(false);
        return;
    }
    if (!m_midiBanksChanged)
        return;
    LogLine("Preset manager save midi banks", LOG_NORMAL);
    const std::string path = UserFile("MidiPrograms.xml");
    if (path.empty())
        return;
    // Read, merged and written under the file's lock: another running copy's banks stay in the
    // slots this copy did not change.
    CFileLock lock(path.c_str());
    tinyxml2::XMLDocument disk;
    bool read = false;
    // Returning here leaves the changed flags set, so a later save tries again.
    if (!ReadListFileToMerge(path, disk, read))
        return;
    // These pointers lead into "disk", which therefore has to outlive the loop that clones them.
    // If the file repeats a number the last element wins, as it does in LoadMidiBanks.
    const tinyxml2::XMLElement* theirs[kMidiBankSlots] = {};
    if (read)
        for (const tinyxml2::XMLElement* e = disk.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement())
        {
            const int slot = e->IntAttribute("bankNumber", 0);
            if (ValidSlot(slot))
                theirs[slot] = e;
        }
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("VelmoraMidiBanks");
    document.InsertEndChild(root);
    for (int slot = 0; slot < kMidiBankSlots; ++slot)
    {
        // With a file to merge, a slot this copy did not touch is taken from the file, even if
        // that means no bank. Without one, every slot is written from memory. That matters when
        // the banks came from the installed data: a change to slot 2 then writes the other slots
        // too, and they are not lost once the user's file takes over.
        if (read && !m_midiSlotsChanged[size_t(slot)])
        {
            // A node belongs to the document that created it and cannot be inserted into another,
            // hence the deep copy.
            if (theirs[slot])
                root->InsertEndChild(theirs[slot]->DeepClone(&document));
            continue;
        }
        const CMidiBank* bank = m_midiBanks[slot];
        // A changed slot without a bank writes nothing, which is how a deleted bank leaves the
        // file.
        if (!bank)
            continue;
        tinyxml2::XMLElement* e = document.NewElement("MidiBank");
        e->SetAttribute("bankName", bank->GetName());
        e->SetAttribute("bankNumber", slot);
        e->SetAttribute("bankFilter", bank->GetBankFilter());
        e->SetAttribute("authorFilter", bank->GetAuthorFilter());
        e->SetAttribute("attributesFilter", bank->GetAttributesFilter());
        e->SetAttribute("styleFilter", bank->GetStyleFilter());
        e->SetAttribute("categoryFilter", bank->GetCategoryFilter());
        for (int i = 0; i < bank->GetProgramCount(); ++i)
        {
            tinyxml2::XMLElement* p = document.NewElement("MidiProgram");
            p->SetAttribute("index", i);
            const SPresetInfo* info = bank->GetProgram(i);
            // Empty programs are written too. Loading goes by the order of the elements and does
            // not read "index", so leaving one out would shift every later program down by one.
            p->SetAttribute("filePath", info ? info->path : "");
            e->InsertEndChild(p);
        }
        root->InsertEndChild(e);
    }
    // The flags are cleared only after the file is in place; a failed write keeps the changes
    // pending.
    if (SaveDocument(document, path))
    {
        m_midiBanksChanged = false;
        m_midiSlotsChanged.fill(false);
    }
}

void CPresetManager::LoadMidiBanks()
{
    CLockScope scope(m_lock);
    for (int slot = 0; slot < kMidiBankSlots; ++slot)
    {
        // Every slot is emptied before the file is looked for, so a missing or unreadable file
        // leaves no banks rather than the earlier ones.
        CMidiBank* bank = m_midiBanks[slot];
        m_midiBanks[slot] = nullptr;
        PublishMidiBankSize(slot);
        delete bank;
    }
    m_midiSlotsChanged.fill(false);
    std::string path = UserFile("MidiPrograms.xml");
    // Until the user keeps banks of their own, the factory's program bank of the installed data
    // applies (its programs name bank presets, found by name wherever the data lies).
    if (path.empty() || !FileExists(path.c_str()))
    {
        const std::string data = FolderPath(kFolderData);
        // An empty data folder has to give an empty path here; otherwise the check below would
        // look for "/Presets/MidiPrograms.xml" at the root of the disk.
        path = data.empty() ? std::string() : data + "/Presets/MidiPrograms.xml";
    }
    if (path.empty() || !FileExists(path.c_str()))
        return;
    LogLine("Preset manager load midi banks", LOG_NORMAL);
    tinyxml2::XMLDocument document;
    if (ReadListFile(path, document) != EListFile::kRead)
    {
        LogText("Preset manager could not read the midi banks file: ", LOG_ERROR);
        LogLine(path.c_str(), LOG_ERROR);
        return;
    }
    const tinyxml2::XMLElement* root = document.RootElement();
    for (const tinyxml2::XMLElement* e = root ? root->FirstChildElement() : nullptr; e; e = e->NextSiblingElement())
    {
        const int slot = e->IntAttribute("bankNumber", 0);
        // A number no slot has is left out.
        if (!ValidSlot(slot))
            continue;
        auto* bank = new CMidiBank(slot, Attribute(e, "bankName"), Attribute(e, "bankFilter"),
                                   Attribute(e, "authorFilter"), Attribute(e, "styleFilter"),
                                   Attribute(e, "attributesFilter"), Attribute(e, "categoryFilter"));
        for (const tinyxml2::XMLElement* p = e->FirstChildElement(); p; p = p->NextSiblingElement())
        {
            const char* filePath = Attribute(p, "filePath");
            // The stored path is looked up by its hash among the presets already known; an empty
            // path marks an empty program and is not looked up.
            SPresetInfo* info = filePath[0] ? FindPresetByKey(HashPathNoCase64(filePath), 0) : nullptr;
            if (!info)
                if (const char* at = std::strchr(filePath, '@'))
                {
                    // When the path finds nothing, the part before the first '@' is tried as a
                    // preset name: "Warm Pad@x" looks for "Warm Pad". The match is exact, and the
                    // first preset of that name in the list is taken.
                    const std::string name(filePath, size_t(at - filePath));
                    for (SPresetInfo* candidate : m_lists[0])
                        if (name == candidate->name)
                        {
                            info = candidate;
                            break;
                        }
                }
            // A preset that was not found is added as an empty program, so the ones after it keep
            // their program numbers.
            bank->AddProgram(info);
        }
        // A repeated number replaces the bank read before it.
        delete m_midiBanks[slot];
        m_midiBanks[slot] = bank;
        PublishMidiBankSize(slot);
    }
    // Banks just loaded are not a change, so a save right after this writes nothing.
    m_midiBanksChanged = false;
}

// ---------------------------------------------------------------------------------------
// Metadata cache

bool CPresetManager::SavePresetMetadata()
{
    CLockScope scope(m_lock);
    LogLine("Preset manager save preset metadata", LOG_NORMAL);
    const std::string path = UserFile("VelmoraPresets.xml");
    if (path.empty())
        return false;
    // Read, merged and written under the file's lock: entries another running copy added (its
    // own folders' presets and banks) stay; the ones this copy took out since it last read or
    // wrote the file go.
    CFileLock lock(path.c_str());
    tinyxml2::XMLDocument disk;
    bool read = false;
    if (!ReadListFileToMerge(path, disk, read))
        return false;
    // Index 0 holds bank paths and index 1 the paths of single presets, the same layout as
    // "theirs", "lists" and m_cacheBaseline. Presets with a bankFile are left out, as the cache
    // has entries only for bank files and single presets.
    std::set<std::string> mine[2];
    for (const CPresetBank* bank : m_banks)
        mine[0].insert(bank->GetPath());
    for (const SPresetInfo* info : m_lists[0])
        if (!info->bankFile[0])
            mine[1].insert(info->path);
    // Entries of the file that only another copy has, whose files are still there.
    std::vector<const tinyxml2::XMLElement*> theirs[2];
    if (read)
    {
        const tinyxml2::XMLElement* diskRoot = disk.RootElement();
        const char* lists[2] = {"Banks", "Presets"};
        for (int k = 0; k < 2; ++k)
            if (const tinyxml2::XMLElement* list = diskRoot->FirstChildElement(lists[k]))
                for (const tinyxml2::XMLElement* e = list->FirstChildElement(); e; e = e->NextSiblingElement())
                {
                    const char* entryPath = e->Attribute("path");
                    // An entry survives only if this copy does not hold it, did not know it
                    // before, and its file exists. Say the baseline is A and B, memory now holds
                    // A, and the file lists A, B and C: A is written from memory, B goes because
                    // this copy removed it, and C stays as another copy's.
                    if (entryPath && !mine[k].count(entryPath) && !m_cacheBaseline[k].count(entryPath) &&
                        FileExists(entryPath))
                    {
                        // Adding the path here makes a second entry for the same path in the file
                        // fail the test above, so it is kept once.
                        mine[k].insert(entryPath);
                        theirs[k].push_back(e);
                    }
                }
    }
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("VelmoraPresets");
    document.InsertEndChild(root);
    // "Banks" is written only if it has entries, while "Presets" is written even when empty;
    // LoadPresetMetadata accepts a file without either.
    if (!m_banks.empty() || !theirs[0].empty())
    {
        tinyxml2::XMLElement* banks = document.NewElement("Banks");
        for (const CPresetBank* bank : m_banks)
        {
            tinyxml2::XMLElement* e = document.NewElement("Bank");
            e->SetAttribute("path", bank->GetPath());
            banks->InsertEndChild(e);
        }
        for (const tinyxml2::XMLElement* e : theirs[0])
            banks->InsertEndChild(e->DeepClone(&document));
        root->InsertEndChild(banks);
    }
    tinyxml2::XMLElement* presets = document.NewElement("Presets");
    root->InsertEndChild(presets);
    for (const SPresetInfo* info : m_lists[0])
    {
        if (info->bankFile[0])
            continue;
        tinyxml2::XMLElement* e = document.NewElement("Preset");
        e->SetAttribute("id", info->presetId);
        e->SetAttribute("name", info->name);
        e->SetAttribute("path", info->path);
        e->SetAttribute("attributes", info->attributes);
        e->SetAttribute("styles", info->styles);
        e->SetAttribute("categories", info->categories);
        e->SetAttribute("author", info->author);
        e->SetAttribute("company", info->company);
        e->SetAttribute("lastModifiedDate", info->lastModified);
        e->SetAttribute("chunkVersion", info->chunkVersion);
        // The product code is written as four characters, lowest byte first, and
        // LoadPresetMetadata puts them back in the same order. For vl3t, 'v' is the lowest byte.
        char code[5] = {char(info->productCode), char(info->productCode >> 8), char(info->productCode >> 16),
                        char(info->productCode >> 24), 0};
        e->SetAttribute("chunkProductId", code);
        e->SetAttribute("bank", info->bank);
        char hash[24];
        // The unsigned hash passes through a signed 64-bit number, so one with its top bit set is
        // handled as negative; the cast back at load restores the same bits.
        Int64ToText(int64_t(info->presetHash), hash);
        e->SetAttribute("presetHash", hash);
        presets->InsertEndChild(e);
    }
    for (const tinyxml2::XMLElement* e : theirs[1])
        presets->InsertEndChild(e->DeepClone(&document));
    // On failure the old baseline stays, so entries removed since then are still recognized as
    // removed at the next save.
    if (!SaveDocument(document, path))
        return false;
    // What this copy holds stays its baseline: the entries kept above are another copy's.
    m_cacheBaseline[0].clear();
    m_cacheBaseline[1].clear();
    for (const CPresetBank* bank : m_banks)
        m_cacheBaseline[0].insert(bank->GetPath());
    for (const SPresetInfo* info : m_lists[0])
        if (!info->bankFile[0])
            m_cacheBaseline[1].insert(info->path);
    return true;
}

// Fills the manager from the cache file and returns false when the cache is not used: no file, a
// forced rebuild, a last version of 17700 or lower, or a file that cannot be read. Entries that
// are skipped one by one do not make it fail.
bool CPresetManager::LoadPresetMetadata()
{
    IPresetManagerHost* host = GetPresetManagerHost();
    const int force = host ? host->GetSettingInt("Force Rebuilding of Presets", 0) : 0;
    // The request is cleared as soon as it is read, so it forces one rebuild and not one at every
    // start.
    if (host)
        host->SetSettingInt("Force Rebuilding of Presets", 0);
    const int version = host ? host->GetLastVersionNumber() : kCurrentVersionNumber;
    const std::string path = UserFile("VelmoraPresets.xml");
    if (path.empty() || !FileExists(path.c_str()) || force != 0 || version <= 17700)
        return false;
    LogLine("Preset manager load preset metadata", LOG_NORMAL);
    tinyxml2::XMLDocument document;
    if (ReadListFile(path, document) != EListFile::kRead)
    {
        LogText("Preset manager could not read the preset metadata file: ", LOG_ERROR);
        LogLine(path.c_str(), LOG_ERROR);
        return false;
    }
    const tinyxml2::XMLElement* root = document.RootElement();
    // Taken only after the file is read and parsed, so other threads do not wait for the disk.
    CLockScope scope(m_lock);
    // Everything the file lists is what this copy read: an entry it drops from now on (a removed
    // folder's presets) goes from the file at its next save.
    m_cacheBaseline[0].clear();
    m_cacheBaseline[1].clear();
    const char* lists[2] = {"Banks", "Presets"};
    // The baseline takes every listed path, including those the loops below skip. A skipped entry
    // is thus known but not held, and the next save drops it instead of taking it for another
    // copy's.
    for (int k = 0; k < 2; ++k)
        if (const tinyxml2::XMLElement* list = root->FirstChildElement(lists[k]))
            for (const tinyxml2::XMLElement* e = list->FirstChildElement(); e; e = e->NextSiblingElement())
                if (const char* entryPath = e->Attribute("path"))
                    m_cacheBaseline[k].insert(entryPath);
    if (const tinyxml2::XMLElement* banks = root->FirstChildElement("Banks"))
        for (const tinyxml2::XMLElement* e = banks->FirstChildElement(); e; e = e->NextSiblingElement())
        {
            const char* bankPath = e->Attribute("path");
            if (!bankPath || std::strstr(bankPath, "OnlinePresets") || !FileExists(bankPath))
                continue;
            // A bank that is already loaded, or listed twice, is not added again.
            if (m_bankMap.find(HashPathNoCase(bankPath)) == m_bankMap.end())
                AddPresetBank(bankPath);
        }
    if (const tinyxml2::XMLElement* presets = root->FirstChildElement("Presets"))
        for (const tinyxml2::XMLElement* e = presets->FirstChildElement(); e; e = e->NextSiblingElement())
        {
            const char* presetPath = e->Attribute("path");
            // Entries whose file is gone are skipped, and so are presets already in the list,
            // which makes it harmless to load over presets found earlier.
            if (!presetPath || !FileExists(presetPath) || FindPresetByKey(HashPathNoCase64(presetPath), 0))
                continue;
            // The program writes every number; one left out reads as 0, the current version, vl3t.
            uint32_t productCode = MakeFourCC("vl3t");
            const char* code = e->Attribute("chunkProductId");
            // The length test keeps the four reads inside the string; a shorter code leaves the
            // default. Each character passes through uint8_t because a plain char may be signed:
            // 0xE9 would widen to 0xFFFFFFE9 and set all the higher bytes.
            if (code && std::strlen(code) >= 4)
                productCode = uint32_t(uint8_t(code[0])) | (uint32_t(uint8_t(code[1])) << 8) |
                              (uint32_t(uint8_t(code[2])) << 16) | (uint32_t(uint8_t(code[3])) << 24);
            AddPreset(e->IntAttribute("chunkVersion", kCurrentChunkVersion), productCode,
                      e->IntAttribute("lastModifiedDate", 0), 0, presetPath, Attribute(e, "id"),
                      uint64_t(TextToInt64(Attribute(e, "presetHash"))), Attribute(e, "categories"),
                      Attribute(e, "styles"), Attribute(e, "attributes"), Attribute(e, "author"),
                      Attribute(e, "company"), Attribute(e, "bank"));
        }
    return true;
}

// ---------------------------------------------------------------------------------------
// User preset folders

namespace
{
// Earlier builds kept public files in a folder whose name differs from the public files folder
// only in case ("Velmora3" beside "velmora3"). Its files move over once, each only where the
// public folder has no file of that name yet; nothing is replaced.
void MoveCaseTwinPublicFiles(const std::string& publicFolder)
{
    static std::mutex lock;
    static std::set<std::string> done;
    std::lock_guard<std::mutex> guard(lock);
    // The folder is noted before any work, so the move is tried once per process even if it fails
    // partway. The mutex makes a second caller wait until the first has finished moving.
    if (!done.insert(publicFolder).second)
        return;
    // If the public folder already has this exact name, there is nothing to move.
    const std::string twin = GetUserDataHomeFolder() + "/Velmora3";
    if (twin == publicFolder || !FolderExists(twin.c_str()))
        return;
    namespace fs = std::filesystem;
    std::error_code error;
    // The files are collected first and moved afterwards, because changing a tree while an
    // iterator walks it gives unspecified results.
    std::vector<fs::path> files;
    // Errors go to the error code instead of being thrown, and the first one ends the walk with
    // what was found so far. Links are tested separately, since is_regular_file follows them to
    // their target.
    for (fs::recursive_directory_iterator it(twin, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error) && !it->is_symlink(error))
            files.push_back(it->path());
    for (const fs::path& file : files)
    {
        // The path below the old folder is kept: "Velmora3/A/b.txt" goes to "A/b.txt" in the
        // public folder.
        const fs::path target = fs::path(publicFolder) / fs::relative(file, twin, error);
        if (error)
            continue;
        fs::create_directories(target.parent_path(), error);
        if (!MoveFileTo(file.c_str(), target.c_str()))
        {
            LogText("Public file left in the earlier folder: ", LOG_NORMAL);
            LogLine(file.c_str(), LOG_NORMAL);
        }
    }
    // Folders the move emptied go; any file still there stays.
    std::vector<fs::path> folders;
    for (fs::recursive_directory_iterator it(twin, error), end; !error && it != end; it.increment(error))
        if (it->is_directory(error) && !it->is_symlink(error))
            folders.push_back(it->path());
    // The walk lists a folder before its contents, so going backwards removes "A/B" before "A".
    // fs::remove does not delete a folder that still holds something, and that error is ignored on
    // purpose.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        fs::remove(*it, error);
    fs::remove(twin, error);
}
} // namespace

std::string CPresetManager::FoldersFilePath() const
{
    const std::string folder = GetSharedFilesFolder();
    if (folder.empty())
        return {};
    // Done before the path is handed out, so a folders file from the earlier location is in place
    // before loading or saving looks for it.
    MoveCaseTwinPublicFiles(folder);
    return folder + "/VelmoraPresetsFolders.txt";
}

void CPresetManager::AddUserPresetsFolder(const char* path)
{
    if (!path || !path[0] || !FolderExists(path))
        return;
    std::string text(path);
    // One trailing separator is dropped, so "Presets/" and "Presets" count as the same folder in
    // the search below.
    if (text.back() == '/' || text.back() == '\\')
        text.pop_back();
    CLockScope scope(m_lock);
    const std::string defaultFolder = FolderPath(0);
    // The default preset folder and the folders under it are not kept as user folders.
    if (!defaultFolder.empty() && text.find(defaultFolder) != std::string::npos)
        return;
    auto it = std::find(m_userFolders.begin(), m_userFolders.end(), text);
    if (it != m_userFolders.end())
    {
        // A known folder trades places with the last one and becomes current, so the list does not
        // grow: adding A to A, B, C gives C, B, A.
        std::iter_swap(it, m_userFolders.end() - 1);
        m_currentUserFolder = int(m_userFolders.size()) - 1;
        return;
    }
    // A full list gives up its oldest folder.
    if (int(m_userFolders.size()) >= kMaxUserPresetsFolders)
        m_userFolders.erase(m_userFolders.begin());
    m_userFolders.push_back(text.substr(0, 511));
    m_currentUserFolder = int(m_userFolders.size()) - 1;
}

const char* CPresetManager::GetUserPresetsFolder(int index) const
{
    // An index outside the list, -1 included, gives null. The pointer belongs to the list and does
    // not outlast a change to it.
    return index >= 0 && index < GetUserPresetsFolderCount() ? m_userFolders[size_t(index)].c_str() : nullptr;
}

const char* CPresetManager::GetCurrentUserPresetsFolder() const { return GetUserPresetsFolder(m_currentUserFolder); }

bool CPresetManager::RemoveUserPresetsFolder(int index)
{
    CLockScope scope(m_lock);
    if (index < 0 || index >= GetUserPresetsFolderCount())
        return false;
    m_userFolders.erase(m_userFolders.begin() + index);
    // Keeps the current index inside the shorter list. Removing the only folder makes it -1, for
    // which GetCurrentUserPresetsFolder returns null.
    if (m_currentUserFolder >= GetUserPresetsFolderCount())
        m_currentUserFolder = GetUserPresetsFolderCount() - 1;
    return true;
}

void CPresetManager::LoadUserPresetsFolders()
{
    LogLine("Preset manager load user presets folders", LOG_NORMAL);
    const std::string path = FoldersFilePath();
    if (!path.empty())
    {
        CSettingsFile file(kFoldersFileType, path.c_str());
        file.Read();
        // Keys are numbered from 1 and the first missing one ends the list, so
        // SaveUserPresetsFolders has to write them without gaps.
        for (int n = 1;; ++n)
        {
            const std::string key = "UserPresetsFolder" + std::to_string(n);
            const char* value = file.GetString(key.c_str());
            if (!value)
                break;
            AddUserPresetsFolder(value);
        }
    }
    // Walks a copy, so the loop stays valid even if adding a search path changes m_userFolders.
    for (const std::string& folder : std::vector<std::string>(m_userFolders))
        AddSearchPath(folder.c_str(), true, false, false);
    // Added last on purpose: AddUserPresetsFolder makes the folder it is given the current one,
    // which restores the user's last choice.
    char last[kMaxPath] = {};
    if (IPresetManagerHost* host = GetPresetManagerHost())
        if (host->GetSettingText("LastUserPresetsFolder", last, sizeof(last)))
            AddUserPresetsFolder(last);
}

void CPresetManager::SaveUserPresetsFolders()
{
    LogLine("Preset manager save user presets folder", LOG_NORMAL);
    const std::string path = FoldersFilePath();
    if (!path.empty())
    {
        char folder[kMaxPath];
        GetParentPath(path.c_str(), folder, true);
        // The shared folder may not exist yet on a first save, so it is made before the file is
        // written into it.
        if (!FolderExists(folder))
            CreateFolderRecursive(folder);
        CSettingsFile file(kFoldersFileType, path.c_str());
        for (size_t i = 0; i < m_userFolders.size(); ++i)
        {
            // Numbers start at 1 to match the loop in LoadUserPresetsFolders.
            const std::string key = "UserPresetsFolder" + std::to_string(i + 1);
            file.SetString(key.c_str(), m_userFolders[i].c_str());
        }
        file.Write();
    }
    if (const char* current = GetCurrentUserPresetsFolder())
        if (IPresetManagerHost* host = GetPresetManagerHost())
            host->SetSettingText("LastUserPresetsFolder", current);
}

// ---------------------------------------------------------------------------------------
// Partial presets

void CPresetManager::AddPartialPresetSearchPath(const char* folder)
{
    // Once the list is full, further folders are ignored; unlike the user folders, no older one
    // gives way.
    if (!folder || !folder[0] || int(m_partialPaths.size()) >= kMaxPartialPresetFolders)
        return;
    const std::string line = std::string("Adding partial preset search path: ") + folder;
    LogLine(line.c_str(), LOG_NORMAL);
    m_partialPaths.emplace_back(folder);
}

const char* CPresetManager::GetPartialPresetSearchPath(int index) const
{
    return index >= 0 && index < GetPartialPresetSearchPathCount() ? m_partialPaths[size_t(index)].c_str() : nullptr;
}

// Scans one folder for partial presets and sorts the files into numbered lists, one for each run
// of chunk types that share a subfolder, plus a last one for "Easy Parameters". m_partialTypes
// maps a chunk type's name to its list number for the lookups below.
void CPresetManager::AddPartialPresets(const char* folder)
{
    if (!folder || !folder[0])
        return;
    const std::string line = std::string("Preset manager add partial presets under directory: ") + folder;
    LogLine(line.c_str(), LOG_NORMAL);
    CLockScope scope(m_lock);
    // A folder listed again replaces what its earlier listing added, so a rescan neither
    // repeats its files nor keeps the ones that are gone.
    const std::string prefix = std::string(folder) + "/";
    // Puts the found files into list "number": grows the lists if needed, drops this folder's
    // earlier entries, appends the new ones and sorts the whole. It frees the texts in "files", so
    // the caller must not use them afterwards.
    auto take = [this, &prefix](int number, std::vector<char*>& files) {
        if (number >= int(m_partialLists.size()))
            m_partialLists.resize(size_t(number) + 1);
        std::vector<std::string>& list = m_partialLists[size_t(number)];
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&prefix](const std::string& s) { return s.compare(0, prefix.size(), prefix) == 0; }),
                   list.end());
        for (char* f : files)
            list.emplace_back(f);
        FreeTextVector(files);
        // SortStrings works on pointers, and these point into the strings of "list". The sorted
        // copy is therefore built in full before the swap; changing "list" earlier would leave
        // them dangling.
        std::vector<const char*> texts;
        for (const std::string& s : list)
            texts.push_back(s.c_str());
        SortStrings(texts);
        std::vector<std::string> sorted(texts.begin(), texts.end());
        list.swap(sorted);
    };
    // Counts runs, not chunks. The loop stops at kMaxPartialPresetLists - 1, which leaves one
    // number free for the "Easy Parameters" list at the end.
    int number = 0;
    std::string previous;
    if (const CParameterMetadata* set = GetParameterMetadata("Velmora3"))
        for (int i = 0; i < set->GetNumberOfChunks(); ++i)
        {
            const CParameterChunk* description = set->GetChunk(i);
            if (!description || std::strcmp(description->GetName(), "Master") == 0)
                continue;
            const char* pathValue = description->GetPath();
            // Neighbouring chunks with the same path form one run, scanned once under the name of
            // its first chunk. Paths Osc, Osc, Filter give list 0 for the first chunk and list 1
            // for the third.
            if (pathValue && pathValue[0] && previous != pathValue)
            {
                // Further folder runs than lists are left out.
                if (number >= kMaxPartialPresetLists - 1)
                    break;
                const std::string dir = std::string(folder) + "/" + pathValue;
                std::vector<char*> files;
                ListFiles(dir.c_str(), "vlpp", files);
                std::vector<char*> subfolders;
                ListFolders(dir.c_str(), subfolders, 0);
                SortStrings(subfolders);
                // Goes one level down only. The subfolder's name is passed along with its files,
                // and the names must stay alive until this loop ends, so they are freed after it.
                for (char* sub : subfolders)
                    ListFiles((dir + "/" + sub).c_str(), "vlpp", files, sub);
                FreeTextVector(subfolders);
                take(number, files);
                m_partialTypes[HashString(description->GetName())] = number;
                ++number;
            }
            previous = pathValue ? pathValue : "";
        }
    std::vector<char*> easy;
    ListFiles((std::string(folder) + "/Easy Parameters").c_str(), "vlep", easy);
    // Takes the number after the last run, so with two runs it is list 2. Without parameter
    // metadata the loop above does not run and this becomes list 0.
    take(number, easy);
    m_partialTypes[HashString("Easy Parameters")] = number;
}

// Returns null for a type no scan has registered. The list stays the manager's, and a later scan
// or added file can change or move it, so the pointer is for use right away.
const std::vector<std::string>* CPresetManager::GetPartialPresetFiles(const char* chunkTypeName) const
{
    CLockScope scope(m_lock);
    auto it = m_partialTypes.find(HashString(chunkTypeName));
    return it == m_partialTypes.end() || it->second >= int(m_partialLists.size()) ? nullptr
                                                                                 : &m_partialLists[size_t(it->second)];
}

void CPresetManager::AddPartialPresetFile(const char* chunkTypeName, const char* path, const char* subfolder)
{
    if (!path)
        return;
    CLockScope scope(m_lock);
    auto it = m_partialTypes.find(HashString(chunkTypeName));
    // The type has to be registered by AddPartialPresets first; until then the file is not
    // recorded.
    if (it == m_partialTypes.end() || it->second >= int(m_partialLists.size()))
        return;
    // The limit of 511 characters applies to the path alone. The subfolder follows it after a
    // question mark, as in "/p/a.vlpp?Bass".
    std::string text = std::string(path).substr(0, 511);
    if (subfolder && subfolder[0])
        text += std::string("?") + subfolder;
    // Appended at the end without sorting; the next scan that fills this list puts it in order, or
    // drops it if it lies under the scanned folder.
    m_partialLists[size_t(it->second)].push_back(text);
}

// Copies an existing bank file to the target as it is, without converting it. The product code is
// only logged and has no effect on the result.
bool CPresetManager::SaveDesktopBank(const char* bankFile, const char* productCode, const char* targetPath)
{
    LogText("Preset manager save desktop bank for product: ", LOG_NORMAL);
    LogText(productCode ? productCode : "", LOG_NORMAL);
    LogText(" to file: ", LOG_NORMAL);
    LogLine(targetPath ? targetPath : "", LOG_NORMAL);
    if (!bankFile || !targetPath || !*targetPath)
        return false;
    size_t length = strlen(bankFile);
    // Guards the pointer below, which would otherwise start before the text.
    if (length < 4)
        return false;
    const char* tail = bankFile + length - 4;
    // Compares just the last four characters, case included, so "bank.VLPB" is refused.
    if (strcmp(tail, "vlpb") != 0 && strcmp(tail, "iosb") != 0)
        return false;
    return CopyFileTo(bankFile, targetPath);
}

namespace
{
// Starts empty until a writer is registered. It is atomic so that it can be set on one thread
// while another saves a bank.
std::atomic<PFNPresetBankWriter> g_bankWriter{nullptr};
}  // namespace

void SetPresetBankWriter(PFNPresetBankWriter writer)
{
    g_bankWriter.store(writer);
    // Registering null takes the writer away again, and the hook is then noted as not set.
    NoteRegistrationHook(kHookPresetBankWriter, writer != nullptr);
}

bool CPresetManager::SaveBankForProduct(const std::vector<SPresetInfo*>& presets, const char* bankName,
                                        const char* bankPath, int kind, const char* editionTag, int formatVersion)
{
    // Loaded once into a local, so the null check and the call use the same writer even if
    // SetPresetBankWriter runs in between.
    const PFNPresetBankWriter writer = g_bankWriter.load();
    if (!writer)
    {
        LogLine("Preset manager save preset bank: no bank writer", LOG_ERROR);
        return false;
    }
    return writer(presets, bankName, bankPath, kind, editionTag, formatVersion);
}
