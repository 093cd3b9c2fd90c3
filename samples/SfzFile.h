// An sfz multisample map as a library resource: the text read into one global level, its groups
// and their regions; the oscillators ask it for the regions of each note.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "samples/ResourceObject.h"
#include "samples/SfzGroup.h"

class CMyStream;
class CSampleData;

class CSfzFile : public CSfzGroup, public CResourceObject
{
public:
    // A map file of the library, read at once.
    CSfzFile(int32_t index, const char* name, const char* folder, ISfzSampleLibrary* library, const char* path);
    // A map stored in an archive, read at once.
    CSfzFile(int32_t index, const char* name, const char* folder, ISfzSampleLibrary* library, SArchiveEntry* entry);
    // One region playing one sample over every key, its pitch centre at key.
    CSfzFile(ISfzSampleLibrary* library, CSampleData* sample, int32_t key);
    // An editable copy of source (an empty map with a default group when source is null and
    // createDefaultGroup is set).
    CSfzFile(ISfzSampleLibrary* library, CSfzFile* source, bool createDefaultGroup);
    ~CSfzFile() override;

    using CResourceObject::Prepare;
    using CSfzGroup::Differs;
    using CResourceObject::Release;

    // Global level.
    bool CanDelete() override { return false; }
    int32_t GetIntValue(int index) override;
    bool SetIntValue(int index, int32_t value, bool notify) override;
    void Prepare() override;
    const char* GetMapPath() override { return m_Path; }
    CMyArchive* GetMapArchive() override { return m_archive; }
    void WriteOpcodes(CTextBuffer* text) override;
    void SetDefaultPath(const char* text) override;
    void UpdateKeyRange(bool recurse) override;

    // Resource.
    bool WriteToStream(CMyStream* stream) override;
    bool ReadFromStream(CMyStream* stream) override;
    void CopyFrom(CResourceObject* source) override;
    bool Differs(CResourceObject* other) override;
    void Load() override;
    void Unload() override;

    // The map's text (without its default path when displayFolder is null); false when nothing
    // was written.
    bool WriteText(CMyStream* stream, const char* displayFolder);
    // Builds the tree from sfz text.
    void Parse(const char* text, int32_t length);

    int32_t GetGroupCount() const { return GetRegionCount(); }
    CSfzGroup* GetGroup(int32_t index) const { return static_cast<CSfzGroup*>(GetRegion(index)); }
    int32_t GetGroupIndex(const CSfzGroup* group) const;
    void AddGroup(CSfzGroup* group) { AddRegion(group); }
    bool IsEmpty() const;
    CSfzRegion* GetFirstRegion(bool* onlyRegionOfGroup) const;
    CSfzRegion* GetPreviewRegion(int32_t key);
    int32_t GetSwLokey() const { return m_swLokey; }
    int32_t GetSwHikey() const { return m_swHikey; }
    int32_t GetSwDefault() const { return m_swDefault; }
    void SetSwLokey(int32_t value) { m_swLokey = value; }
    void SetSwHikey(int32_t value) { m_swHikey = value; }
    void SetSwDefault(int32_t value) { m_swDefault = value; }
    int32_t GetSoloCount() const { return m_soloCount.load(std::memory_order_relaxed); }
    ISfzSampleLibrary* GetLibrary() const { return m_library; }
    bool IsInUse() const { return m_ReferenceCount > 0; }
    int32_t GetStreamKindRead() const { return m_streamKindRead; }
    int32_t GetStreamKindWritten() const { return m_streamKindWritten; }

    // Up to 8 regions that play the note into out (the placeholder region when none does);
    // with advance, the round-robin sets that supplied a region move on. Allocates nothing.
    void FindRegionsForNote(int32_t key, int32_t velocity, const float* controllers, CSfzRegion** out,
                            int32_t& count, bool advance, int32_t keyswitch, float tempo);

    // The summed frames of the samples in the list after the map's samples were added.
    int64_t CollectSamples(std::vector<CSampleData*>& samples, bool onlyUnreferenced);
    // The distinct samples of the map (without those already listed), for archiving.
    void CollectSamples(std::vector<CResourceObject*>& list, bool onlyNew);
    bool NeedsSampleLoad();
    void Reload();
    // A map file is text of a few kilobytes; a larger one is not read (no allocation of its size).
    static constexpr int64_t kMaxMapFileBytes = int64_t(16) << 20;
    // The folders a map file's samples lie in, without building the map (512-character texts).
    // Folders outside the map file's own folder (absolute paths, or ones climbing with "..") are
    // left out unless outside is given, which then receives them.
    static void CollectSampleFolders(const char* path, std::vector<std::unique_ptr<char[]>>& folders,
                                     std::vector<std::string>* outside = nullptr);

    CSfzRoundRobinSet* FindOrCreateRoundRobinSet(uint32_t key, int32_t type);
    void RebuildRoundRobinSets();
    int32_t GetRoundRobinSetCount() const { return static_cast<int32_t>(m_sets.size()); }

private:
    void InitialiseMap(ISfzSampleLibrary* library);
    void ReleaseGroups();
    void ParseSection(const char* section, int32_t length, CSfzGroup*& currentGroup);
    void AttachRegion(CSfzGroup*& currentGroup, CSfzRegion* region);
    // Writes the default path line by the kind of stream written to.
    void WriteDefaultPath(CTextBuffer* text);

    ISfzSampleLibrary* m_library = nullptr;
    CMyArchive* m_archive = nullptr;
    uint8_t m_createDefaultGroup = 0;
    int32_t m_swLokey = 0;
    int32_t m_swHikey = 0;
    int32_t m_swDefault = 0;
    // Counted again by every lookup: the voices' on the worker and a drawing chooser's on the GUI
    // thread.
    std::atomic<int32_t> m_soloCount {0};
    int32_t m_streamKindRead = 0;
    int32_t m_streamKindWritten = 0;
    std::vector<std::unique_ptr<CSfzRoundRobinSet>> m_sets;
    std::map<uint32_t, size_t> m_setIndex;
    CSfzRegion* m_previewRegion = nullptr;
    // The display folder of a WriteText call, when one is given.
    const char* m_displayFolder = nullptr;
};
