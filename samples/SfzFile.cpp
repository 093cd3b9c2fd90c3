/*
 * Keeps an SFZ multisample map as a tree: the map is itself the global group, its m_children are
 * groups (stored as region pointers and cast back), and the groups hold the regions. Map text is
 * split at each "<" into sections and scanned for a header and opcodes, and each opcode is set on
 * the group, region or map its header selects. After reading or copying, Prepare derives the key
 * range, solo count and round-robin sets, which note lookup then relies on. Writing goes the other
 * way through a text buffer, with the default path shortened where the target allows it. The
 * remaining code acquires, releases and lists the samples and sample folders a map refers to.
 */
#include "samples/SfzFile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/Archive.h"
#include "foundation/Files.h"
#include "foundation/SearchPath.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"
#include "foundation/TextBuffer.h"
#include "samples/SampleData.h"

namespace
{
// Also bounds an opcode's value, which is cut from within one section; the buffers of both have
// one more byte for the closing zero.
constexpr int32_t kMaxSection = 4095;
constexpr int32_t kMaxName = 63;

// The cast keeps bytes from 128 up, such as those of UTF-8 names, as word characters; as a signed
// char they would be negative and count as blanks.
bool Above(char c)
{
    return static_cast<unsigned char>(c) > ' ';
}

// Cuts text into sections as the parser reads them: a section runs from a "<" to the next "<";
// line ends become spaces and end comments ("//", "#i"); a "<" inside a comment still starts a
// section. A section over 4095 characters ends the reading.
template <typename OnSection>
void SplitSections(const char* text, int32_t length, OnSection onSection)
{
    char section[kMaxSection + 1];
    // -1 means that no section has begun, so text before the first "<" is passed over.
    int32_t used = -1;
    bool comment = false;
    const auto flush = [&]() {
        if (used > 0)
        {
            section[used] = 0;
            onSection(section, used);
        }
        used = -1;
    };
    for (int32_t i = 0; i < length; ++i)
    {
        char c = text[i];
        if (c == '\r' || c == '\n')
        {
            // A comment lasts to the end of its line. The space stored for the line end also
            // separates an opcode on the next line from the value before it.
            comment = false;
            c = ' ';
        }
        else if (c == '<')
        {
            // The section in progress is handed over before "<" becomes character 0 of the next
            // one. The comment flag stays as it is, so after a "<" inside a comment the rest of
            // that line is still skipped.
            flush();
            used = 0;
        }
        else if (comment)
            continue;
        else if ((c == '/' && i + 1 < length && text[i + 1] == '/') || (c == '#' && i + 1 < length && text[i + 1] == 'i'))
        {
            // One space takes the place of the whole comment, so "key=60//low" reads as "key=60 "
            // and the trailing space is trimmed later. A "//" within a value ends it in the same
            // way.
            comment = true;
            c = ' ';
        }
        if (used < 0)
            continue;
        // Leaves without a flush, so the overlong section is not reported either; sections already
        // handed over stay in effect. Index 4095 is kept for the closing zero.
        if (used >= kMaxSection)
            return;
        section[used++] = c;
    }
    // No "<" follows the last section, so it is handed over here.
    flush();
}

// Reads one section's header and opcodes: onHeader(text, length) at every ">", onOpcode(name,
// value) for each opcode, its value running up to the space before the next opcode's name.
template <typename OnHeader, typename OnOpcode>
void ScanSection(const char* s, int32_t length, OnHeader onHeader, OnOpcode onOpcode)
{
    // Start of the latest word that follows a space. A value's end is known only when the next "="
    // shows that this word is a name: in "<region> sample=a b.wav key=60" the word "b.wav" starts
    // at 18 and "key" at 24, so the "=" at 27 ends the sample value before 23 and gives "a b.wav".
    int32_t wordStart = -1;
    bool pending = false;
    bool headerClosed = false;
    char name[kMaxName + 1] = {};
    bool nameValid = false;
    int32_t valueStart = 0;
    char value[kMaxSection + 1];
    const auto apply = [&](int32_t end) {
        // Does nothing until an opcode is waiting, its name fits and the header has been closed by
        // ">".
        if (!pending || !nameValid || !headerClosed)
            return;
        // The length is negative when no new word has begun since the value did; without the
        // clamp, the cast to size_t would turn it into a huge copy.
        int32_t n = end - valueStart;
        if (n < 0)
            n = 0;
        std::memcpy(value, s + valueStart, static_cast<size_t>(n));
        while (n > 0 && value[n - 1] == ' ')
            --n;
        value[n] = 0;
        onOpcode(name, value);
    };
    for (int32_t p = 1; p < length; ++p)
    {
        const char c = s[p];
        if (c == '>')
        {
            // Opcodes before the header closed have no target.
            if (!headerClosed)
                pending = false;
            headerClosed = true;
            onHeader(s + 1, p - 1);
            wordStart = -1;
            continue;
        }
        if (Above(c) && s[p - 1] == ' ')
            wordStart = p;
        if (c == '=')
        {
            // The waiting opcode must be applied before name and valueStart are overwritten below.
            // The -1 leaves out the space in front of the new name.
            apply(wordStart - 1);
            const int32_t n = wordStart >= 0 ? p - wordStart : -1;
            // A name that is missing or longer than 63 characters makes this opcode be skipped,
            // yet its "=" has still ended the value before it.
            nameValid = n > 0 && n <= kMaxName;
            if (nameValid)
            {
                std::memcpy(name, s + wordStart, static_cast<size_t>(n));
                name[n] = 0;
            }
            pending = true;
            valueStart = p + 1;
        }
    }
    // The last opcode has no following "=" to end it, so its value runs to the end of the section.
    apply(length);
}

// The header is not zero-terminated at length, so both the length and the characters must match;
// "regions" or "Region" is not "region".
bool HeaderIs(const char* header, int32_t length, const char* name)
{
    return static_cast<size_t>(length) == std::strlen(name) && std::strncmp(header, name, static_cast<size_t>(length)) == 0;
}

// The folder of a path (without its last separator).
void FolderOf(const char* path, char* out)
{
    // Working from a copy lets path and out be the same buffer, which CollectSampleFolders uses to
    // climb folders. "C:\maps\a.sfz" gives "C:\maps"; a bare file name, or a separator only at
    // index 0, gives an empty text. The out buffer must hold 512 bytes.
    char copy[512];
    StrCopy(copy, path ? path : "", 511);
    StrCopy(out, copy, 511);
    const int at = std::max(LastIndexOfChar(out, '\\'), LastIndexOfChar(out, '/'));
    out[at > 0 ? at : 0] = 0;
}

// Can work in place: with out equal to text, only the separators are replaced. The length does not
// change, which WriteDefaultPath relies on.
void ToSlashes(const char* text, char* out)
{
    if (out != text)
        StrCopy(out, text ? text : "", 511);
    StrReplaceChar(out, '\\', '/');
}
} // namespace

// ---- Construction -----------------------------------------------------------------------------------------

void CSfzFile::InitialiseMap(ISfzSampleLibrary* library)
{
    // Called by each constructor once the base classes are built, so these values replace what the
    // bases have set.
    m_library = library;
    m_level = kSfzLevelGlobal;
    m_groupNumber = -1;
    m_Kind = kResourceSfzFile;
}

CSfzFile::CSfzFile(int32_t index, const char* name, const char* folder, ISfzSampleLibrary* library, const char* path)
    : CSfzGroup(nullptr, -1, "global"),
      CResourceObject(index, name, folder, library ? library->GetSfzWaveTableManager() : nullptr, kResourceSfzFile,
                      path)
{
    InitialiseMap(library);
    char directory[512];
    FolderOf(m_Path, directory);
    // The map's own folder is the default path until the text names another, so it has to be
    // stored before the reading starts.
    StoreDefaultPath(directory);
    if (m_Path[0])
    {
        CMyFileStream stream(m_Path, kFileModeRead);
        if (stream.IsOpen() && stream.GetSize() <= kMaxMapFileBytes)
            ReadFromStream(&stream);
    }
    // State 2 is also set when the file could not be opened or was over the size limit. Such a map
    // simply has no groups, so the state does not tell whether the reading worked.
    SetState(2);
}

CSfzFile::CSfzFile(int32_t index, const char* name, const char* folder, ISfzSampleLibrary* library,
                   SArchiveEntry* entry)
    : CSfzGroup(nullptr, -1, "global"),
      CResourceObject(index, name, folder, library ? library->GetSfzWaveTableManager() : nullptr, kResourceSfzFile,
                      entry)
{
    InitialiseMap(library);
    // Must come before the reading: a default_path that names an existing absolute folder makes
    // SetDefaultPath clear the archive again.
    m_archive = entry ? entry->archive : nullptr;
    if (entry)
    {
        CMyArchiveFileStream stream(entry);
        if (stream.IsOpen())
            ReadFromStream(&stream);
    }
    SetState(2);
}

// Builds a map around one sample: a single group with a single region over all keys and
// velocities, with key as its pitch centre. A null sample leaves a map without groups.
CSfzFile::CSfzFile(ISfzSampleLibrary* library, CSampleData* sample, int32_t key)
    : CSfzGroup(nullptr, -1, "global"),
      CResourceObject(library ? library->GetSfzWaveTableManager() : nullptr, nullptr, 0)
{
    InitialiseMap(library);
    SetState(2);
    if (!sample)
        return;
    StrCopy(m_Name, sample->GetName(), 63);
    char directory[512] = {};
    if (sample->GetArchiveEntry())
        StrCopy(directory, sample->GetFolder(), 511);
    else
        FolderOf(sample->GetPath(), directory);
    StoreDefaultPath(directory);
    auto* group = new CSfzGroup(this, 0, "group");
    group->SetTextValue(kSfzLabel, "Default Group", false);
    AddGroup(group);
    // Gives up the reference from new; the map's list keeps the group alive for the lines below.
    group->Release();
    auto* region = new CSfzRegion(group, "region");
    region->SetLoKey(0);
    region->SetHiKey(127);
    region->SetLoVel(0);
    region->SetHiVel(127);
    region->SetPitchKeycenter(key);
    region->SetRootKey(static_cast<float>(key));
    char fileName[512];
    GetFileName(sample->GetPath()[0] ? sample->GetPath() : sample->GetName(), fileName, true);
    region->SetSampleName(fileName);
    // Setting the name may lead to another sample or to none, so the given one is bound explicitly
    // unless it is already there.
    if (region->GetSampleData() != sample)
        region->BindFoundSample(sample);
    if (sample->HasLoop())
    {
        region->SetLoopMode(kSfzLoopContinuous);
        region->SetLoopCount(sample->GetLoopPlayCount());
        region->SetLoopStart(sample->GetLoopStart());
        region->SetLoopEnd(sample->GetLoopEnd());
    }
    group->AddRegion(region);
    region->Release();
    Prepare();
}

CSfzFile::CSfzFile(ISfzSampleLibrary* library, CSfzFile* source, bool createDefaultGroup)
    : CSfzGroup(source, -1, "global"),
      CResourceObject(library ? library->GetSfzWaveTableManager() : nullptr, source, 0)
{
    InitialiseMap(library);
    // The source was passed to the base as the parent, but a map is the root of its own tree.
    m_parent = nullptr;
    // Set before CopyFrom, which reads it when the source is not a map.
    m_createDefaultGroup = createDefaultGroup ? 1 : 0;
    SetState(2);
    CopyFrom(source);
}

CSfzFile::~CSfzFile()
{
    // Regions leave their round-robin sets before the sets go.
    ReleaseGroups();
    m_sets.clear();
    m_setIndex.clear();
}

void CSfzFile::ReleaseGroups()
{
    std::vector<CSfzRegion*> groups;
    // The list is emptied before the first Release, so nothing that runs during a release can find
    // a half-released group through m_children.
    groups.swap(m_children);
    for (CSfzRegion* g : groups)
        g->Release();
    // The cached preview region is a plain pointer without a reference and would dangle once its
    // group is gone.
    m_previewRegion = nullptr;
}

// ---- Global values --------------------------------------------------------------------------------------

int32_t CSfzFile::GetIntValue(int index)
{
    switch (index)
    {
    case kSfzSwLoKey: return m_swLokey;
    case kSfzSwHiKey: return m_swHikey;
    case kSfzSwDefault: return m_swDefault;
    default: return CSfzGroup::GetIntValue(index);
    }
}

bool CSfzFile::SetIntValue(int index, int32_t value, bool notify)
{
    switch (index)
    {
    case kSfzSwLoKey: m_swLokey = value; break;
    case kSfzSwHiKey: m_swHikey = value; break;
    case kSfzSwDefault: m_swDefault = value; break;
    default: return CSfzGroup::SetIntValue(index, value, notify);
    }
    NotifyPropertyChanged(notify, index);
    return true;
}

// A relative text is stored as given. An absolute one is accepted only if the folder exists, and
// samples are then no longer taken from the archive; otherwise a map stored in the library keeps
// its old path and any other map gets an empty one.
void CSfzFile::SetDefaultPath(const char* text)
{
    char path[512];
    StrCopy(path, text ? text : "", 511);
    if (IsAbsolutePath(path))
    {
        if (FolderExists(path))
        {
            StrCopy(m_resolvedSampleFolder, path, 511);
            m_archive = nullptr;
            if (m_Category >= 0)
                m_StoredInLibrary = 1;
        }
        else
            StrCopy(path, m_StoredInLibrary ? m_defaultPath : "", 511);
    }
    CSfzGroup::SetDefaultPath(path);
    // The groups get the same text. The qualified call runs the group's own code directly, without
    // virtual dispatch.
    for (CSfzRegion* g : m_children)
        static_cast<CSfzGroup*>(g)->CSfzGroup::SetDefaultPath(path);
}

void CSfzFile::UpdateKeyRange(bool)
{
    // While Parse holds state 1 the range is left alone; Parse sets state 2 and then calls
    // Prepare, which computes it once.
    if (GetState() != 2)
        return;
    // Starts inverted so that the first group sets both ends: groups over 36 to 59 and 60 to 84
    // give 36 to 84. A map without groups keeps low 127 and high 0, an empty range.
    m_lowKey = 127;
    m_highKey = 0;
    for (CSfzRegion* g : m_children)
    {
        m_lowKey = std::min(m_lowKey, static_cast<CSfzGroup*>(g)->GetLowKey());
        m_highKey = std::max(m_highKey, static_cast<CSfzGroup*>(g)->GetHighKey());
    }
}

void CSfzFile::Prepare()
{
    // ReadFromStream and CopyFrom reach this with the lock already held, so the lock has to be one
    // the same thread can take again.
    Lock();
    // The groups come first, because the key range below is read from them.
    for (CSfzRegion* g : m_children)
        g->Prepare();
    UpdateKeyRange(false);
    int32_t solo = 0;
    for (CSfzRegion* g : m_children)
        solo += static_cast<CSfzGroup*>(g)->GetSolo() ? 1 : 0;
    m_soloCount.store(solo, std::memory_order_relaxed);
    RebuildRoundRobinSets();
    Unlock();
}

// ---- Round robin -------------------------------------------------------------------------------------------

CSfzRoundRobinSet* CSfzFile::FindOrCreateRoundRobinSet(uint32_t key, int32_t type)
{
    auto it = m_setIndex.find(key);
    if (it != m_setIndex.end())
        return m_sets[it->second].get();
    // The sets are owned through pointers, so a set stays where it is while m_sets grows. The type
    // comes from the first region asking for this key; a later request with the same key gets that
    // set whatever its type.
    m_sets.push_back(std::make_unique<CSfzRoundRobinSet>(type, key, static_cast<uint32_t>(std::rand())));
    m_setIndex[key] = m_sets.size() - 1;
    return m_sets.back().get();
}

// Regions point to their sets without owning them, so every region is detached before the old sets
// are destroyed, and only then are new sets filled.
void CSfzFile::RebuildRoundRobinSets()
{
    for (CSfzRegion* g : m_children)
        for (int32_t i = 0; i < static_cast<CSfzGroup*>(g)->GetRegionCount(); ++i)
            static_cast<CSfzGroup*>(g)->GetRegion(i)->SetRoundRobinSet(nullptr);
    m_sets.clear();
    m_setIndex.clear();
    for (CSfzRegion* g : m_children)
    {
        auto* group = static_cast<CSfzGroup*>(g);
        for (int32_t i = 0; i < group->GetRegionCount(); ++i)
        {
            CSfzRegion* r = group->GetRegion(i);
            if (r->GetRoundRobinType() == 0)
                continue;
            CSfzRoundRobinSet* set = FindOrCreateRoundRobinSet(r->GetRoundRobinSetKey(), r->GetRoundRobinType());
            r->SetRoundRobinSet(set);
            set->Add(r);
        }
    }
    // The lengths are updated once all members have been added.
    for (auto& set : m_sets)
        set->UpdateLength();
}

// ---- Lookup -----------------------------------------------------------------------------------------------

void CSfzFile::FindRegionsForNote(int32_t key, int32_t velocity, const float* controllers, CSfzRegion** out,
                                  int32_t& count, bool advance, int32_t keyswitch, float tempo)
{
    // Counted again at each lookup, so a solo switched since the last Prepare is in m_soloCount
    // before the groups are searched.
    int32_t solo = 0;
    for (CSfzRegion* g : m_children)
        solo += static_cast<CSfzGroup*>(g)->GetSolo() ? 1 : 0;
    m_soloCount.store(solo, std::memory_order_relaxed);
    count = 0;
    CSfzRoundRobinSet* sets[kMaxSetsPerNote];
    int32_t setCount = 0;
    for (CSfzRegion* g : m_children)
    {
        static_cast<CSfzGroup*>(g)->FindRegions(key, velocity, controllers, out, count, advance, setCount, sets,
                                                keyswitch, tempo);
        // Once the limit is reached, the groups further down the list are not searched.
        if (count >= kMaxRegionsPerNote)
            break;
    }
    if (count > 0)
    {
        // The sets move on only after the search has ended, so regions of one set in different
        // groups are judged at the same position for this note.
        for (int32_t i = 0; i < setCount; ++i)
            sets[i]->Advance();
        return;
    }
    // A note that matches nothing gets the library's placeholder region and leaves the sets where
    // they are; without a placeholder, count stays 0.
    if (CSfzRegion* placeholder = m_library ? m_library->GetSfzPlaceholderRegion() : nullptr)
    {
        out[0] = placeholder;
        count = 1;
    }
}

CSfzRegion* CSfzFile::GetPreviewRegion(int32_t key)
{
    // The first answer is kept until the groups are released or copied anew, so a different key in
    // a later call does not change it.
    if (m_previewRegion)
        return m_previewRegion;
    CSfzGroup* first = GetGroup(0);
    if (first && first->GetRegionCount() == 1)
        return m_previewRegion = first->GetRegion(0);
    // Picks the region whose middle lies closest to the key at velocity 127, which favours loud
    // layers. For key 60, a region over keys 60 to 108 and velocities 64 to 126 has its middle at
    // 84 and 95, so the distances 24 and 32 give 40. At 127 or more a region is not taken, and on
    // a tie the earlier one stays.
    double best = 127.0;
    CSfzRegion* found = nullptr;
    for (CSfzRegion* g : m_children)
    {
        auto* group = static_cast<CSfzGroup*>(g);
        if (group->GetTrigger() != 0)
            continue;
        for (int32_t i = 0; i < group->GetRegionCount(); ++i)
        {
            CSfzRegion* r = group->GetRegion(i);
            if (r->GetTrigger() != 0)
                continue;
            const double dk = std::fabs((r->GetLoKey() + r->GetHiKey()) / 2 - key);
            const double dv = std::fabs((r->GetLoVel() + r->GetHiVel()) / 2 - 127);
            const double distance = std::sqrt(dk * dk + dv * dv);
            if (distance < best)
            {
                best = distance;
                found = r;
            }
        }
    }
    if (!found)
        found = m_library ? m_library->GetSfzPlaceholderRegion() : nullptr;
    return m_previewRegion = found;
}

int32_t CSfzFile::GetGroupIndex(const CSfzGroup* group) const
{
    for (size_t i = 0; i < m_children.size(); ++i)
        if (m_children[i] == group)
            return static_cast<int32_t>(i);
    return -1;
}

// Groups without regions do not count: a map holding only those is empty.
bool CSfzFile::IsEmpty() const
{
    for (CSfzRegion* g : m_children)
        if (static_cast<CSfzGroup*>(g)->GetRegionCount() > 0)
            return false;
    return true;
}

CSfzRegion* CSfzFile::GetFirstRegion(bool* onlyRegionOfGroup) const
{
    CSfzGroup* first = GetGroup(0);
    if (onlyRegionOfGroup)
        *onlyRegionOfGroup = first && first->GetRegionCount() == 1;
    return first ? first->GetRegion(0) : nullptr;
}

// ---- Reading ----------------------------------------------------------------------------------------------

bool CSfzFile::ReadFromStream(CMyStream* stream)
{
    Lock();
    // The old groups go before anything is read, so a null stream or one without text leaves the
    // map with no groups, and the result is still true.
    ReleaseGroups();
    m_streamKindRead = stream ? stream->GetKind() : 0;
    // A buffer per call: maps are read on the GUI, worker and task threads alike.
    CTextBuffer text;
    if (stream)
        text.ReadFromStream(stream);
    Parse(text.GetText(), text.GetLength());
    Unlock();
    return true;
}

void CSfzFile::Parse(const char* text, int32_t length)
{
    SetState(1);
    // Carried from section to section, so a region joins the group most recently begun.
    CSfzGroup* current = nullptr;
    if (text && length > 0)
        SplitSections(text, length, [&](const char* section, int32_t used) { ParseSection(section, used, current); });
    SetState(2);
    Prepare();
}

void CSfzFile::AttachRegion(CSfzGroup*& currentGroup, CSfzRegion* region)
{
    // A region that comes before any group gets one made for it. The reference parameter passes it
    // back, so the regions after it share that group.
    if (!currentGroup)
    {
        auto* group = new CSfzGroup(this, GetGroupCount(), "group");
        AddGroup(group);
        group->Release();
        currentGroup = group;
    }
    currentGroup->AddRegion(region);
}

// The header chooses the target: a new group, a new region, or the map itself for any other
// header. Without a ">" there is no target and the section has no effect.
void CSfzFile::ParseSection(const char* section, int32_t length, CSfzGroup*& currentGroup)
{
    CSfzRegion* target = nullptr;
    CSfzRegion* made = nullptr;
    bool madeGroup = false;
    const auto onHeader = [&](const char* header, int32_t n) {
        // A later ">" ends the header again; what was begun for the section is dropped.
        if (made)
        {
            made->Release();
            made = nullptr;
        }
        if (HeaderIs(header, n, "group"))
        {
            made = new CSfzGroup(this, GetGroupCount(), "group");
            madeGroup = true;
        }
        else if (HeaderIs(header, n, "region"))
        {
            // The group has to exist before the region, which takes it as its parent on
            // construction.
            if (!currentGroup)
            {
                auto* group = new CSfzGroup(this, GetGroupCount(), "group");
                AddGroup(group);
                group->Release();
                currentGroup = group;
            }
            made = new CSfzRegion(currentGroup, "region");
            madeGroup = false;
        }
        if (made)
            made->SetLoadState(1);
        target = made ? made : this;
    };
    const auto onOpcode = [&](const char* name, const char* value) {
        if (target)
            target->SetPropertyFromText(name, value, false);
    };
    ScanSection(section, length, onHeader, onOpcode);
    if (!target)
        return;
    // Inverted ranges are closed up at the low end: lokey=60 with hikey=50 becomes 60 to 60.
    if (target->GetHiKey() < target->GetLoKey())
        target->SetHiKey(target->GetLoKey());
    if (target->GetHiVel() < target->GetLoVel())
        target->SetHiVel(target->GetLoVel());
    if (!made)
        return;
    made->SetLoadState(2);
    // A new group or region joins the map only now, with its opcodes set and its ranges in order.
    if (madeGroup)
    {
        AddGroup(static_cast<CSfzGroup*>(made));
        currentGroup = static_cast<CSfzGroup*>(made);
    }
    else
        AttachRegion(currentGroup, made);
    // Drops the reference from new; from here on the list it joined keeps it alive.
    made->Release();
}

// ---- Writing ----------------------------------------------------------------------------------------------

bool CSfzFile::WriteToStream(CMyStream* stream)
{
    if (!stream)
        return false;
    m_streamKindWritten = stream->GetKind();
    // The new path must be in place before Write, because WriteDefaultPath shortens the default
    // path against the folder of m_Path.
    if (m_streamKindWritten == kStreamKindFile)
        if (auto* file = dynamic_cast<CMyFileStream*>(stream))
            StrCopy(m_Path, file->GetPath(), 511);
    CTextBuffer text;
    Write(&text);
    text.WriteToStream(stream);
    return true;
}

bool CSfzFile::WriteText(CMyStream* stream, const char* displayFolder)
{
    if (!stream)
        return false;
    m_streamKindWritten = stream->GetKind();
    m_displayFolder = displayFolder;
    CTextBuffer text;
    Write(&text);
    // The folder text belongs to the caller, so the pointer is kept only for the length of this
    // Write. It has an effect only when the stream is not a file.
    m_displayFolder = nullptr;
    return text.WriteToStream(stream) > 0;
}

void CSfzFile::WriteOpcodes(CTextBuffer* text)
{
    CSfzGroup::WriteOpcodes(text);
    WriteDefaultPath(text);
    WriteSfzNote(text, "sw_lokey", m_swLokey, 0);
    WriteSfzNote(text, "sw_hikey", m_swHikey, 0);
    WriteSfzNote(text, "sw_default", m_swDefault, 0);
}

void CSfzFile::WriteDefaultPath(CTextBuffer* text)
{
    char out[512] = {};
    // For streams other than files the caller's display folder comes first, then a relative
    // default path as it is, then what the search paths show for an absolute one. If none gives a
    // text, no opcode is written.
    if (m_streamKindWritten != kStreamKindFile)
    {
        if (m_displayFolder)
            StrCopy(out, m_displayFolder, 511);
        else if (!IsAbsolutePath(m_defaultPath))
            StrCopy(out, m_defaultPath, 511);
        else if (CSearchPathList* paths = m_library ? m_library->GetSfzSampleSearchPaths() : nullptr)
        {
            if (!paths->GetDisplayFolder(m_defaultPath, out, 511))
                out[0] = 0;
        }
    }
    else if (!IsAbsolutePath(m_defaultPath))
        // Written as it is: a map saved without it would lose where its samples lie.
        StrCopy(out, m_defaultPath, 511);
    else
    {
        char folder[512], path[512];
        FolderOf(m_Path, folder);
        ToSlashes(folder, folder);
        ToSlashes(m_defaultPath, path);
        const size_t n = std::strlen(folder);
        // Samples beside the map need no default path; those below it get the rest.
        if (std::strcmp(path, folder) == 0)
            out[0] = 0;
        else if (n > 0 && std::strncmp(path, folder, n) == 0 && path[n] == '/')
            StrCopy(out, m_defaultPath + n + 1, 511);
        else
            StrCopy(out, m_defaultPath, 511);
    }
    // An absolute path written to a file keeps its separators; everything else gets backslashes.
    if (m_streamKindWritten != kStreamKindFile || !IsAbsolutePath(out))
        StrReplaceChar(out, '/', '\\');
    if (out[0])
        WriteSfzText(text, "default_path", out, "");
}

// ---- Resource -----------------------------------------------------------------------------------------------

void CSfzFile::CopyFrom(CResourceObject* source)
{
    Lock();
    auto* map = dynamic_cast<CSfzFile*>(source);
    if (map)
    {
        m_archive = map->m_archive;
        // The copy has no file of its own until WriteToStream saves it to one.
        m_Path[0] = 0;
        StrCopy(m_defaultPath, map->m_defaultPath, 511);
        m_swLokey = map->m_swLokey;
        m_swHikey = map->m_swHikey;
        m_swDefault = map->m_swDefault;
        m_lowKey = map->m_lowKey;
        m_highKey = map->m_highKey;
        m_soloCount.store(0, std::memory_order_relaxed);
        ReleaseGroups();
        for (CSfzRegion* g : map->m_children)
        {
            auto* copy = new CSfzGroup(*static_cast<CSfzGroup*>(g), true);
            copy->SetParent(this, false);
            // Copies start outside the source map's round-robin sets.
            for (int32_t i = -1; i < copy->GetRegionCount(); ++i)
            {
                // Index -1 stands for the group itself. RebuildRoundRobinSets clears the pointers
                // of regions only, so a set pointer copied with the group has to go here.
                CSfzRegion* r = i < 0 ? copy : copy->GetRegion(i);
                if (CSfzRoundRobinSet* set = r->GetRoundRobinSet())
                {
                    set->Remove(r);
                    set->UpdateLength();
                    r->SetRoundRobinSet(nullptr);
                }
            }
            // Added without a Release: the list takes over the reference from new, which
            // ReleaseGroups later gives up.
            m_children.push_back(copy);
        }
        char name[64];
        StrCopy(name, map->GetName(), 63);
        // A copy of "Piano" is named "Piano-Edit" unless this map is stored in the library.
        if (!m_StoredInLibrary)
            StrAppend(name, "-Edit", 63);
        StrCopy(m_Name, name, 63);
    }
    else
    {
        StrCopy(m_Name, "Custom multisample", 63);
        // Without this flag, a source that is not a map changes only the name and leaves the
        // groups as they are.
        if (m_createDefaultGroup)
        {
            ReleaseGroups();
            auto* group = new CSfzGroup(this, 0, "group");
            group->SetTextValue(kSfzLabel, "Default Group", false);
            group->SetLoadState(2);
            m_children.push_back(group);
        }
    }
    SetState(2);
    m_previewRegion = nullptr;
    Prepare();
    Unlock();
}

bool CSfzFile::Differs(CResourceObject* other)
{
    auto* map = dynamic_cast<CSfzFile*>(other);
    if (!map)
        return true;
    return CSfzGroup::Differs(static_cast<CDynamicObject*>(map));
}

void CSfzFile::Load()
{
    // The flag keeps Load and Unload in pairs, so each region's sample is acquired once however
    // often Load is called.
    if (m_Loaded)
        return;
    for (CSfzRegion* g : m_children)
    {
        auto* group = static_cast<CSfzGroup*>(g);
        group->AcquireSample();
        for (int32_t i = 0; i < group->GetRegionCount(); ++i)
            group->GetRegion(i)->AcquireSample();
    }
    m_Loaded = 1;
}

void CSfzFile::Unload()
{
    if (!m_Loaded)
        return;
    // Walks the same groups and regions as Load, so the tree must not be replaced in between;
    // Reload therefore unloads before it reads.
    for (CSfzRegion* g : m_children)
    {
        auto* group = static_cast<CSfzGroup*>(g);
        group->ReleaseSample();
        for (int32_t i = 0; i < group->GetRegionCount(); ++i)
            group->GetRegion(i)->ReleaseSample();
    }
    m_Loaded = 0;
}

void CSfzFile::Reload()
{
    CMyFileStream stream(m_Path, kFileModeRead);
    // A file that cannot be opened leaves the current groups and samples untouched.
    if (!stream.IsOpen())
        return;
    const bool inUse = IsInUse();
    // The samples are released through the old regions, which ReadFromStream is about to drop;
    // Load then acquires those of the new ones.
    if (inUse)
        Unload();
    ReadFromStream(&stream);
    if (inUse)
        Load();
}

// Adds to the list without duplicates and leaves out the placeholder. The total covers the whole
// list, including samples the caller had already put there.
int64_t CSfzFile::CollectSamples(std::vector<CSampleData*>& samples, bool onlyUnreferenced)
{
    CSampleData* placeholder = m_library ? m_library->GetSfzPlaceholderSample() : nullptr;
    const auto add = [&](CSampleData* s) {
        if (!s || s == placeholder || std::find(samples.begin(), samples.end(), s) != samples.end())
            return;
        if (onlyUnreferenced && s->GetReferenceCount() > 0)
            return;
        samples.push_back(s);
    };
    for (CSfzRegion* g : m_children)
    {
        auto* group = static_cast<CSfzGroup*>(g);
        add(group->GetSampleData());
        for (int32_t i = 0; i < group->GetRegionCount(); ++i)
            add(group->GetRegion(i)->GetSampleData());
    }
    int64_t total = 0;
    for (CSampleData* s : samples)
        total += s->GetLength();
    return total;
}

void CSfzFile::CollectSamples(std::vector<CResourceObject*>& list, bool onlyNew)
{
    // Gathering into a list of its own first removes repeats within this map; onlyNew also leaves
    // out what the caller's list already holds.
    std::vector<CSampleData*> samples;
    CollectSamples(samples, false);
    for (CSampleData* s : samples)
        if (!onlyNew || std::find(list.begin(), list.end(), s) == list.end())
            list.push_back(s);
}

bool CSfzFile::NeedsSampleLoad()
{
    if (IsInUse())
        return false;
    CSampleData* placeholder = m_library ? m_library->GetSfzPlaceholderSample() : nullptr;
    for (CSfzRegion* g : m_children)
    {
        auto* group = static_cast<CSfzGroup*>(g);
        // Index -1 checks the group's own sample before those of its regions. One sample that
        // nobody references is enough for true.
        for (int32_t i = -1; i < group->GetRegionCount(); ++i)
        {
            CSampleData* s = i < 0 ? group->GetSampleData() : group->GetRegion(i)->GetSampleData();
            if (s && s != placeholder && s->GetReferenceCount() == 0)
                return true;
        }
    }
    return false;
}

void CSfzFile::CollectSampleFolders(const char* path, std::vector<std::unique_ptr<char[]>>& folders,
                                    std::vector<std::string>* outside)
{
    char* bytes = nullptr;
    int64_t size = 0;
    const int64_t onDisk = path ? GetFileSizeBytes(path) : -1;
    if (!path || onDisk < 0 || onDisk > kMaxMapFileBytes || !ReadWholeFile(path, &bytes, &size))
        return;
    // The size is checked again after reading, since the file may have grown since the first
    // check.
    if (size > kMaxMapFileBytes)
    {
        delete[] bytes;
        return;
    }
    char home[512];
    FolderOf(path, home);
    const std::string homeFolder = ToSystemPath(home);
    const auto add = [&](const char* folder) {
        // A map names its own samples: a folder outside its own is the caller's to ask about.
        const std::string system = ToSystemPath(folder);
        // A folder that is not there (yet) is judged by its text; ".." steps are resolved already.
        const bool exists = FolderExists(system.c_str());
        // For a folder not on disk, the text must equal the home folder or go on with "/" after
        // it: with home "/maps/piano", "/maps/piano/low" is inside and "/maps/piano2" is not.
        const bool inside = exists ? IsPathInside(homeFolder, system)
                                   : system.compare(0, homeFolder.size(), homeFolder) == 0 &&
                                         (system.size() == homeFolder.size() || system[homeFolder.size()] == '/');
        if (!inside)
        {
            if (outside && std::find(outside->begin(), outside->end(), folder) == outside->end())
                outside->push_back(folder);
            return;
        }
        for (const auto& f : folders)
            if (std::strcmp(f.get(), folder) == 0)
                return;
        auto copy = std::make_unique<char[]>(512);
        StrCopy(copy.get(), folder, 511);
        folders.push_back(std::move(copy));
    };
    char fileFolder[512];
    FolderOf(path, fileFolder);
    char current[512];
    StrCopy(current, fileFolder, 511);
    // ".." steps climb from base; other relative texts are appended; absolute ones replace it.
    const auto resolve = [](const char* base, const char* text, char* out) {
        if (IsAbsolutePath(text))
        {
            StrCopy(out, text, 511);
            return;
        }
        StrCopy(out, base, 511);
        // Each leading ".." and its separator drops one folder: base "C:\maps\piano" with
        // "..\strings\a.wav" gives "C:\maps\strings\a.wav".
        while (std::strncmp(text, "..", 2) == 0)
        {
            text += 2;
            if (*text == '\\' || *text == '/')
                ++text;
            FolderOf(out, out);
        }
        if (*text)
        {
            StrAppend(out, "\\", 511);
            StrAppend(out, text, 511);
        }
    };
    const int32_t length = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
    // Uses the same splitter and scanner as Parse, so comments and values with spaces are read
    // alike, but builds no groups or regions. Headers are ignored: a default_path holds for all
    // samples after it, in whichever section they stand.
    SplitSections(bytes, length, [&](const char* section, int32_t used) {
        ScanSection(
            section, used, [](const char*, int32_t) {},
            [&](const char* name, const char* value) {
                char resolved[512];
                if (std::strcmp(name, "default_path") == 0)
                {
                    char text[512];
                    StrCopy(text, value, 511);
                    const size_t n = std::strlen(text);
                    // Without its last separator, "samples\" gives the same text as "samples", so
                    // the folder is listed once.
                    if (n > 0 && (text[n - 1] == '\\' || text[n - 1] == '/'))
                        text[n - 1] = 0;
                    resolve(current, text, resolved);
                    StrCopy(current, resolved, 511);
                    add(current);
                }
                else if (std::strcmp(name, "sample") == 0)
                {
                    resolve(current, value, resolved);
                    char folder[512];
                    // With current at "C:\maps", the value "piano\c4.wav" adds "C:\maps\piano".
                    FolderOf(resolved, folder);
                    add(folder);
                }
            });
    });
    // The map's own folder is added last, so folders named in the text come before it, and add
    // skips it if it is already listed.
    add(fileFolder);
    delete[] bytes;
}
