/*
 * Holds a drum pattern as a list of parts, each with a block of 32 steps, and moves it between the
 * layers' sequencers, a sequencer that plays a drum map, a binary stream and a clipboard shared by
 * the whole process. The read methods replace the parts held so far, and ApplyToLayers() writes
 * them back, finding each layer by the part's name. Parts and step blocks lie in two lists where
 * the same index means the same part. Values are limited when they go to the tree, since those
 * from a stream are kept as they were read.
 */
#include "modules/modulators/DrumPattern.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "engine/MidiSynthEngine.h"
#include "engine/Tuning.h"
#include "foundation/Lock.h"
#include "foundation/Stream.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterKinds.h"

namespace
{
constexpr int kDrumPartMode = 3;
constexpr int kMaxRate = 20;
constexpr int kMaxLength = 10;
// Bytes 0 to 3 hold the version, lowest byte first; then come the part count, the last step, the
// rate and a zero.
constexpr int kHeaderSize = 8;

// A plain value as the sequencer reads it: short values unscaled, the others value >> 7.
int IntOf(CChunkInstance* node, const char* key)
{
    CParameter* p = node ? node->FindParameter(key) : nullptr;
    if (!p)
        return 0;
    return p->GetType() == PT_SHORT ? p->GetValue() : p->GetIntValue();
}

// Limits instead of wrapping: -1 becomes 0 and 300 becomes 255.
uint8_t Byte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// Gives an empty string for a missing parameter or one that is not text, so callers need no null
// check.
const char* TextOf(CParameter* parameter)
{
    auto* text = dynamic_cast<CStringParameter*>(parameter);
    const char* value = text ? text->GetText() : nullptr;
    return value ? value : "";
}

// A name of 31 or more characters fills the field and leaves no closing zero within it. That is
// why readers of the field copy 31 bytes into a zeroed buffer of 32.
void CopyName(char* out, const char* text)
{
    std::memset(out, 0, 31);
    std::strncpy(out, text ? text : "", 31);
}

char StepCharacter(int step) { return GetPatternStepCharacter(step); }

CParameter* StepOf(CChunkInstance* pattern, int step, char letter)
{
    const char key[3] = {StepCharacter(step), letter, 0};
    return pattern ? pattern->FindParameter(key) : nullptr;
}

CChunkInstance* PatternOf(CChunkInstance* sequencer, int index)
{
    CChunkInstance* patterns = GetSequencerPatterns(sequencer);
    return (patterns && index >= 0 && index < patterns->GetChildCount()) ? patterns->GetChild(index) : nullptr;
}

// Writes a stored value and tells the tree's listeners (the editor) about it.
void SetNotified(CMasterChunkInstance* root, CParameter* parameter, int value)
{
    if (!parameter)
        return;
    // The value is a plain number, not one in the parameter's internal scale.
    parameter->SetIntValue(value);
    root->NotifyParameterChanged(parameter);
}

// Gives the steps after the last one played fixed contents: no hit, full velocity and length 3.
// With a last step of 15 it fills steps 16 to 31; with 31 it does nothing.
void FillRemainingSteps(SDrumPatternSteps& steps, int from)
{
    for (int j = std::max(0, from); j < CDrumPattern::kSteps; ++j)
    {
        steps.hits[j] = 0;
        steps.velocities[j] = 127;
        steps.lengths[j] = 3;
    }
}

// Guards both the pointer and the pattern behind it. The pointer stays null until the first copy,
// which is how an empty clipboard is recognised.
std::mutex g_clipboardMutex;
CDrumPattern* g_clipboard = nullptr;
}  // namespace

CDrumPattern::CDrumPattern() = default;

CDrumPattern::~CDrumPattern() { Clear(); }

// Drops the parts and their steps only; the name, the last step and the rate stay until they are
// set again.
void CDrumPattern::Clear()
{
    m_parts.clear();
    m_steps.clear();
}

void CDrumPattern::SetName(const char* text)
{
    std::memset(m_name, 0, sizeof(m_name));
    // One byte less than the field is copied, so the zero from the memset always ends the name.
    std::strncpy(m_name, text ? text : "", sizeof(m_name) - 1);
}

SDrumPatternPart* CDrumPattern::GetPart(int index) const
{
    return (index >= 0 && index < GetPartCount()) ? m_parts[size_t(index)].get() : nullptr;
}

SDrumPatternSteps* CDrumPattern::GetStepBlock(int index) const
{
    return (index >= 0 && index < static_cast<int>(m_steps.size())) ? m_steps[size_t(index)].get() : nullptr;
}

// The case of letters is ignored and the first match wins. An empty name matches nothing, so
// unnamed parts cannot be found this way.
int CDrumPattern::FindPartIndex(const char* name) const
{
    if (!name || !*name)
        return -1;
    for (int i = 0; i < GetPartCount(); ++i)
    {
        char stored[32] = {};
        std::memcpy(stored, m_parts[size_t(i)]->name, 31);
        if (stored[0] && strcasecmp(stored, name) == 0)
            return i;
    }
    return -1;
}

// A failed search passes -1 on to GetPart(), which turns it into null.
SDrumPatternPart* CDrumPattern::FindPart(const char* name) const { return GetPart(FindPartIndex(name)); }

// The only place where the two lists grow, which keeps their indexes paired. Each entry is
// allocated separately, so pointers from GetPart() stay valid while parts are added, until
// Clear().
void CDrumPattern::AppendPart(const SDrumPatternPart& part, const SDrumPatternSteps& steps)
{
    m_parts.push_back(std::make_unique<SDrumPatternPart>(part));
    m_steps.push_back(std::make_unique<SDrumPatternSteps>(steps));
}

// Makes one part for each layer that has pattern k. The name, the last step and the rate exist
// once for the whole pattern, so the last such layer decides them.
void CDrumPattern::ReadFromLayers(CMasterChunkInstance* root, int k)
{
    Clear();
    if (!root)
        return;
    for (int i = 0; i < root->GetLayerCount(); ++i)
    {
        CLayerChunkInstance* layer = root->GetLayerNode(i);
        CChunkInstance* s = layer ? layer->GetSequencer() : nullptr;
        CChunkInstance* p = PatternOf(s, k);
        // Every layer normally holds pattern k; one that does not has nothing to give.
        if (!p)
            continue;
        SetName(TextOf(p->FindParameter("name")));
        // 32 steps at most: a longer count is kept to the last step there is.
        m_lastStep = static_cast<uint8_t>(std::clamp(IntOf(s, "ns"), 0, kSteps - 1));
        m_rate = static_cast<uint8_t>(std::clamp(IntOf(s, "bt"), 0, kMaxRate));

        SDrumPatternPart part{};
        CopyName(part.name, TextOf(layer->GetNameParameter()));
        part.mute = Byte(IntOf(layer, "bp"));
        part.solo = Byte(IntOf(layer, "solo"));
        part.velocity = Byte(IntOf(s, "vl"));
        // This is the layer's position in the tree, which differs from the part's index once a
        // layer has been skipped.
        part.partIndex = Byte(i);
        part.triggerKey = Byte(IntOf(s, "cn"));
        part.rootNote = Byte(IntOf(s, "rn"));

        SDrumPatternSteps steps{};
        steps.lowestKey = Byte(IntOf(p, "sn"));
        steps.highestKey = Byte(IntOf(p, "en"));
        // The last step is included: a value of 15 reads 16 steps.
        for (int j = 0; j <= m_lastStep; ++j)
        {
            CParameter* t = StepOf(p, j, 't');
            CParameter* v = StepOf(p, j, 'v');
            CParameter* l = StepOf(p, j, 'l');
            steps.hits[j] = Byte(t ? t->GetIntValue() : 0);
            steps.velocities[j] = Byte(v ? v->GetIntValue() : 127);
            steps.lengths[j] = Byte(l ? l->GetIntValue() : 3);
        }
        FillRemainingSteps(steps, m_lastStep + 1);
        AppendPart(part, steps);
    }
}

// Writes back the name, the last step, the rate, the steps and, if asked, the key range. Mute,
// solo, velocity, trigger key and root note of a part are not written.
void CDrumPattern::ApplyToLayers(CMasterChunkInstance* root, int k, bool setKeyRange)
{
    if (!root)
        return;
    // The lock is held over the whole loop, listener calls included. Parts that do not fit are
    // left with continue, because a return in between would keep the tree locked.
    CLock* lock = root->GetTreeLock();
    if (lock)
        lock->Enter();
    // Indexes from a file are not trusted: they are kept to what the tree can hold.
    const int lastStep = std::clamp(int(m_lastStep), 0, kSteps - 1);
    const int rate = std::clamp(int(m_rate), 0, kMaxRate);
    for (int i = 0; i < GetPartCount(); ++i)
    {
        const SDrumPatternPart* part = GetPart(i);
        const SDrumPatternSteps* steps = GetStepBlock(i);
        char name[32] = {};
        std::memcpy(name, part->name, 31);
        // Layers are matched by name and not by partIndex, so a pattern can go to a tree with
        // another layer order. Parts without a name are skipped.
        CLayerChunkInstance* layer = name[0] ? root->FindLayerByName(name) : nullptr;
        CChunkInstance* s = layer ? layer->GetSequencer() : nullptr;
        if (!s || IntOf(s, "md") != kDrumPartMode)
            continue;
        // The last step goes to the sequencer and, further down, to the pattern as well, so that
        // both agree.
        SetNotified(root, s->FindParameter("ns"), lastStep);
        SetNotified(root, s->FindParameter("bt"), rate);
        CChunkInstance* p = PatternOf(s, k);
        if (!p)
            continue;
        SetNotified(root, p->FindParameter("ns"), lastStep);
        if (CParameter* text = p->FindParameter("name"))
        {
            text->SetValueFromText(m_name, false);
            root->NotifyParameterChanged(text);
        }
        // When this is off, as in pasting from the clipboard, the target pattern keeps its own
        // lowest and highest key.
        if (setKeyRange)
        {
            SetNotified(root, p->FindParameter("sn"), steps->lowestKey);
            SetNotified(root, p->FindParameter("en"), steps->highestKey);
        }
        // All 32 steps are written, so nothing of the old pattern remains after the last step. The
        // values are bytes and cannot be negative, so only the upper limit is needed: a hit of 200
        // is written as 127.
        for (int j = 0; j < kSteps; ++j)
        {
            SetNotified(root, StepOf(p, j, 'l'), std::min(int(steps->lengths[j]), kMaxLength));
            SetNotified(root, StepOf(p, j, 'v'), std::min(int(steps->velocities[j]), 127));
            SetNotified(root, StepOf(p, j, 't'), std::min(int(steps->hits[j]), 127));
        }
    }
    if (lock)
        lock->Leave();
}

// Splits one sequencer that plays a drum map into a part for each map entry, always from its first
// pattern.
void CDrumPattern::ReadFromDrumMap(CChunkInstance* s, const SDrumMap* map)
{
    // Leaves before Clear(), so a sequencer in another mode keeps the pattern held so far.
    if (!s || IntOf(s, "md") != kDrumPartMode)
        return;
    Clear();
    CChunkInstance* p = PatternOf(s, 0);
    m_lastStep = static_cast<uint8_t>(std::clamp(IntOf(s, "ns"), 0, kSteps - 1));
    m_rate = static_cast<uint8_t>(std::clamp(IntOf(s, "bt"), 0, kMaxRate));
    SetName("");
    // Without a map there are no entries and the pattern ends up with no parts.
    const int entries = map ? std::clamp(int(map->count), 0, kMaxDrumMapEntries) : 0;
    for (int e = 0; e < entries; ++e)
    {
        SDrumPatternPart part{};
        CopyName(part.name, map->entryNames[e]);
        part.velocity = 127;
        part.partIndex = Byte(e);
        // Notes are lowered by 23 and kept at 0 or above: 36 becomes 13, and 20 becomes 0.
        part.triggerKey = part.rootNote = Byte(map->entryNotes[e] - 23);
        SDrumPatternSteps steps{};
        steps.lowestKey = 0;
        steps.highestKey = 127;
        for (int j = 0; j <= m_lastStep; ++j)
        {
            CParameter* l = StepOf(p, j, 'l');
            CParameter* v = StepOf(p, j, 'v');
            CParameter* b = StepOf(p, j, 'b');
            steps.lengths[j] = Byte(l ? l->GetIntValue() : 3);
            steps.velocities[j] = Byte(v ? v->GetIntValue() : 127);
            // Bit e of the raw value says whether entry e is hit on this step: a value of 5 hits
            // entries 0 and 2. Velocity and length are stored once per step, so all entries share
            // them.
            steps.hits[j] = (b && (b->GetValue() & (1 << e))) ? 127 : 0;
        }
        FillRemainingSteps(steps, m_lastStep + 1);
        AppendPart(part, steps);
    }
}

void CDrumPattern::ReadFromDrumMap(CChunkInstance* s, const CMidiSynthEngine* engine)
{
    const int index = std::max(0, IntOf(s, "dk"));
    // A negative index selects the first map. Without an engine the map is null, which gives a
    // pattern with no parts.
    ReadFromDrumMap(s, engine ? engine->GetDrumMap(index) : nullptr);
}

bool CDrumPattern::Read(CMyStream* stream)
{
    if (!stream)
        return false;
    uint8_t header[kHeaderSize] = {};
    if (stream->Read(header, kHeaderSize) != kHeaderSize)
        return false;
    // The count is a signed byte, so values from 128 up turn negative and are taken as 0.
    const int count = std::max(0, int(static_cast<int8_t>(header[4])));
    // Everything is read into local lists first, so a failed read leaves this pattern as it was.
    std::vector<SDrumPatternPart> parts(static_cast<size_t>(count));
    std::vector<SDrumPatternSteps> steps(static_cast<size_t>(count));
    // A file cut inside its records would otherwise replace a pattern with silence.
    for (SDrumPatternPart& part : parts)
        if (stream->Read(&part, sizeof(part)) != int32_t(sizeof(part)))
            return false;
    for (SDrumPatternSteps& block : steps)
        if (stream->Read(&block, sizeof(block)) != int32_t(sizeof(block)))
            return false;
    // Both numbers are stored unchecked; ApplyToLayers() limits them before it uses them.
    m_lastStep = header[5];
    m_rate = header[6];
    Clear();
    for (int i = 0; i < count; ++i)
    {
        // Whatever the stream held there, the name gets its closing zero.
        parts[size_t(i)].terminator = 0;
        AppendPart(parts[size_t(i)], steps[size_t(i)]);
    }
    return true;
}

// Writes the header, then all parts, then all step blocks, in the order Read() expects. The
// records go out as they lie in memory, so a change to either struct changes the file format. The
// pattern's name is not stored.
bool CDrumPattern::Write(CMyStream* stream) const
{
    if (!stream)
        return false;
    // More than 127 parts would read back as a negative count, so the rest are left out.
    const int count = std::min(GetPartCount(), 127);
    const uint8_t header[kHeaderSize] = {uint8_t(kFileVersion & 0xFF), uint8_t((kFileVersion >> 8) & 0xFF),
                                         uint8_t((kFileVersion >> 16) & 0xFF), uint8_t(kFileVersion >> 24),
                                         uint8_t(count), m_lastStep, m_rate, 0};
    bool ok = stream->Write(header, kHeaderSize) == kHeaderSize;
    for (int i = 0; ok && i < count; ++i)
        ok = stream->Write(m_parts[size_t(i)].get(), sizeof(SDrumPatternPart)) == int32_t(sizeof(SDrumPatternPart));
    for (int i = 0; ok && i < count; ++i)
        ok = stream->Write(m_steps[size_t(i)].get(), sizeof(SDrumPatternSteps)) == int32_t(sizeof(SDrumPatternSteps));
    return ok;
}

// The clipboard is created on the first call and reused later. True is returned even if no layer
// had the pattern; the clipboard then holds no parts.
bool CopyDrumPatternToClipboard(CMasterChunkInstance* root, int patternIndex)
{
    std::lock_guard<std::mutex> guard(g_clipboardMutex);
    if (!g_clipboard)
        g_clipboard = new CDrumPattern();
    g_clipboard->ReadFromLayers(root, patternIndex);
    return true;
}

// False means only that nothing was copied yet; true does not tell whether a layer matched. The
// clipboard's mutex is taken before the tree's lock, and other code that needs both has to keep
// that order.
bool PasteDrumPatternFromClipboard(CMasterChunkInstance* root, int patternIndex)
{
    std::lock_guard<std::mutex> guard(g_clipboardMutex);
    if (!g_clipboard)
        return false;
    g_clipboard->ApplyToLayers(root, patternIndex, false);
    return true;
}

bool HasDrumPatternClipboard()
{
    std::lock_guard<std::mutex> guard(g_clipboardMutex);
    return g_clipboard != nullptr;
}
