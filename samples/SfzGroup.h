// A level of an sfz map that holds children: a group holds regions, the map's global level holds
// groups. Adds the group opcodes, the sorted child list with its key map, the key range, the
// default path the regions resolve their samples against, and the group's share of the lookup.
#pragma once
#include "samples/SfzRegion.h"

class CSfzGroup : public CSfzRegion
{
public:
    static constexpr int32_t kMaxRegionsPerNote = 8;
    static constexpr int32_t kMaxSetsPerNote = 16;

    CSfzGroup(CSfzRegion* parent, int32_t groupNumber, const char* schemaName);
    // A copy of the source's values and, with withRegions, of its regions.
    CSfzGroup(const CSfzGroup& source, bool withRegions);
    ~CSfzGroup() override;

    const char* GetTextValue(int index) override;
    int32_t GetIntValue(int index) override;
    float GetFloatValue(int index) override;
    bool SetTextValue(int index, const char* text, bool notify) override;
    bool SetIntValue(int index, int32_t value, bool notify) override;
    bool SetFloatValue(int index, float value, bool notify) override;
    bool Differs(CDynamicObject* other) override;
    int GetChildCount() override { return static_cast<int>(m_children.size()); }
    CDynamicObject* GetChild(int index) override;
    void Prepare() override;
    bool IsActive() override;
    void SetActive(bool active, bool recurse) override;
    void SetParent(CSfzRegion* parent, bool inherit) override;
    void WriteOpcodes(CTextBuffer* text) override;
    void WriteChildren(CTextBuffer* text) override;
    void PropagateText(int index, const char* text) override;
    void PropagateInt(int index, int32_t value) override;
    void PropagateFloat(int index, float value) override;

    // Adds to out the regions of this group that play the note (see the map's lookup).
    virtual void FindRegions(int32_t key, int32_t velocity, const float* controllers, CSfzRegion** out,
                             int32_t& count, bool advance, int32_t& setCount, CSfzRoundRobinSet** sets,
                             int32_t keyswitch, float tempo);
    virtual void SetDefaultPath(const char* text);
    virtual void SetDiskStreamingAll(int32_t value);
    virtual void SetQualityAll(int32_t value);
    virtual void UpdateKeyRange(bool recurse);

    // Child list edits; on a map in use they hold the map's resource lock.
    void AddRegion(CSfzRegion* child);
    void RemoveRegion(CSfzRegion* child);
    int32_t GetRegionCount() const { return static_cast<int32_t>(m_children.size()); }
    CSfzRegion* GetRegion(int32_t index) const
    {
        return index >= 0 && index < GetRegionCount() ? m_children[static_cast<size_t>(index)] : nullptr;
    }
    int32_t GetLowKey() const { return m_lowKey; }
    int32_t GetHighKey() const { return m_highKey; }
    const char* GetDefaultPath() const { return m_defaultPath; }
    const char* GetResolvedSampleFolder();
    int32_t GetGroupNumber() const { return m_groupNumber; }
    int32_t GetOffByGroupNumber() const;
    CSfzGroup* GetOffByGroup() const { return m_offBy; }
    void SetOffByGroup(CSfzGroup* group) { m_offBy = group; }
    void SetOffByGroupIndex(int32_t index);
    int32_t GetCcNumber() const { return m_ccNumber; }
    void SetCcNumber(int32_t value) { m_ccNumber = value; }
    int32_t GetCcLow() const { return m_ccLow; }
    void SetCcLow(int32_t value) { m_ccLow = value; }
    int32_t GetCcHigh() const { return m_ccHigh; }
    void SetCcHigh(int32_t value) { m_ccHigh = value; }
    int32_t GetMute() const { return m_mute; }
    void SetMute(int32_t value) { m_mute = value; }
    int32_t GetSolo() const { return m_solo; }
    void SetSolo(int32_t value) { m_solo = value; }
    int32_t GetOffMode() const { return m_offMode; }
    void SetOffMode(int32_t value) { m_offMode = value; }
    float GetOffTime() const { return m_offTime; }
    void SetOffTime(float value) { m_offTime = value; }
    int32_t GetSwLast() const { return m_swLast; }
    void SetSwLast(int32_t value) { m_swLast = value; }
    void RebuildKeyMap(bool force);
    void MarkKeyMapStale() { m_keyMapStale = 1; }
    void SortRegions();
    float GetPeakLevel(bool useLevel) const;
    int32_t GetKeyMapEntry(int32_t key) const { return key >= 0 && key < 128 ? m_keyMap[key] : -1; }

protected:
    // The default path text, one trailing back slash removed and ".." replaced by the map's folder.
    void StoreDefaultPath(const char* text);
    void WriteGroupPart(CTextBuffer* text);
    // Runs an edit of the child list under the map's resource lock.
    void LockMap();
    void UnlockMap();

    std::vector<CSfzRegion*> m_children;
    uint8_t m_keyMapStale = 1;
    int32_t m_keyMap[128];
    int32_t m_groupNumber = 0;
    int32_t m_ccNumber = 0;
    int32_t m_ccLow = 0;
    int32_t m_ccHigh = 127;
    int32_t m_mute = 0;
    int32_t m_solo = 0;
    CSfzGroup* m_offBy = nullptr;
    int32_t m_offMode = 1;
    float m_offTime = 0.005f;
    int32_t m_swLast = 0;
    char m_defaultPath[512] = {};
    char m_resolvedSampleFolder[512] = {};
    int32_t m_lowKey = 0;
    int32_t m_highKey = 0;
};
