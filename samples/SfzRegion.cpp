// A region of a sample map: its opcode values with inheritance from its group and the map,
// the round-robin sets it plays in, its setters and the values playback reads. Streaming and
// sample binding are in SfzRegionSamples.cpp, writing and export in SfzRegionExport.cpp.
#include "samples/SfzRegion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dsp/Decimation.h"
#include "dsp/DspTables.h"
#include "foundation/Archive.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Numeric.h"
#include "foundation/Random.h"
#include "foundation/Stream.h"
#include "foundation/StreamingFile.h"
#include "foundation/Text.h"
#include "foundation/TextBuffer.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzGroup.h"
#include "samples/WaveFile.h"

#include "samples/SfzRegionShared.h"

using sfzregion::IsPlaceholder;
using sfzregion::NoteFrequency;

// These are static, so a change applies to all regions at once; the last one is 524288 frames.
int32_t CSfzRegion::s_StreamingBlockFrames = 4096;
int32_t CSfzRegion::s_StreamingBufferCount = 3;
int32_t CSfzRegion::s_StreamedLoopMaxFrames = 1 << 19;

// ---- Round-robin sets ------------------------------------------------------------------------

CSfzRoundRobinSet::CSfzRoundRobinSet(int32_t type, uint32_t key, uint32_t seed) : m_type(type), m_state(seed), m_key(key)
{
    // The set holds plain pointers and deletes no region, so a region has to leave it before it
    // dies, as the destructor of CSfzRegion does.
    m_members.reserve(4);
}

void CSfzRoundRobinSet::Add(CSfzRegion* region)
{
    // The length can only grow here and the members' own seq_length stays as it was; UpdateLength
    // brings them into line. Duplicates are not filtered, so a region added twice is also listed
    // twice.
    if (!region)
        return;
    m_length = std::max(m_length, region->GetSeqPosition());
    m_members.push_back(region);
}

void CSfzRoundRobinSet::Remove(CSfzRegion* region)
{
    // Takes out the first match and ignores a region that isn't listed. The length stays as it was
    // until UpdateLength runs.
    auto it = std::find(m_members.begin(), m_members.end(), region);
    if (it != m_members.end())
        m_members.erase(it);
}

void CSfzRoundRobinSet::UpdateLength()
{
    // The length is the highest position in use, not the number of members: positions 1, 2 and 5
    // give 5. It is counted from 0 so that it can shrink after a removal, and it is written back
    // to each member.
    int32_t length = 0;
    for (CSfzRegion* r : m_members)
        length = std::max(length, r->GetSeqPosition());
    m_length = length;
    for (CSfzRegion* r : m_members)
        r->SetSeqLength(length);
}

void CSfzRoundRobinSet::Advance()
{
    // Only the voices advance; a drawing chooser on the GUI thread reads the position beside them.
    const int32_t current = m_position.load(std::memory_order_relaxed);
    // With a length of 4 the positions run 1, 2, 3, 4, 1. Testing for greater or equal also brings
    // back a position left beyond the end when the set shrank.
    int32_t next = current >= m_length ? 1 : current + 1;
    if (m_length <= 0)
        next = 1;
    else if (m_type == 2)
    {
        // Wrapping 32-bit steps; the position is never the one just played while there is another.
        next = current % m_length + 1;
        // The step above stays as the fallback if 1000 draws all repeat the current position, so
        // the loop has a fixed bound on the voice's thread.
        for (int guard = 0; guard < 1000; ++guard)
        {
            m_state = NextRandomState(m_state);
            // The signed remainder lies between 1 - m_length and m_length - 1, so its absolute
            // value plus 1 is a position from 1 to m_length: with length 4, -3 gives 4. Negating
            // after the remainder avoids overflow on the lowest integer.
            const int32_t r = static_cast<int32_t>(m_state) % m_length;
            const int32_t position = (r < 0 ? -r : r) + 1;
            if (m_length <= 1 || position != current)
            {
                next = position;
                break;
            }
        }
    }
    m_position.store(next, std::memory_order_relaxed);
}

// ---- Construction ------------------------------------------------------------------------------

void CSfzRegion::InitialiseValues()
{
    // Each opcode value lives in one of two arrays indexed by ESfzOpcode: m_f for rootkey, pan,
    // volume, slice tempo and the random and tempo limits, m_i for the other numbers. Only
    // defaults other than 0 need a line below.
    std::memset(m_i, 0, sizeof(m_i));
    std::memset(m_f, 0, sizeof(m_f));
    m_i[kSfzQuality] = 1;
    m_i[kSfzPitchKeycenter] = 60;
    m_i[kSfzPitchKeytrack] = 100;
    m_f[kSfzHiRand] = 1.0f;
    m_f[kSfzHiBpm] = 500.0f;
    m_i[kSfzHiKey] = 127;
    m_i[kSfzHiVel] = 127;
    m_i[kSfzAmpVeltrack] = 100;
    // These match what UpdateGain gives for 0 dB and velocities 0 to 127: a gain of 1 at the top
    // and 0 * 1 / 127 = 0 at the bottom. They are written directly because UpdateGain does nothing
    // until the region is ready.
    m_gain = 1.0f;
    m_highGain = 1.0f;
    m_lowGain = 0.0f;
    m_f[kSfzSliceTempo] = 120.0f;
    m_i[kSfzSliceGrid] = 2;
    m_i[kSfzSliceSensitivity] = 2;
    m_i[kSfzSliceTimeSignature] = 2;
    m_i[kSfzSeqPosition] = 1;
    m_i[kSfzSeqLength] = 1;
    m_i[kSfzLoopMode] = kSfzLoopUnset;
    m_i[kSfzLoopCount] = -1;
    m_keyFrequency = NoteFrequency(60);
    m_inverseKeyFrequency = 1.0f / m_keyFrequency;
}

// The schema is looked up by name, so RegisterSfzSchemas must have run before the first region is
// made.
CSfzRegion::CSfzRegion() : CDynamicObject(GetPropertySchemaRegistry()->FindSchema("region"))
{
    InitialiseValues();
    // Frame 0 is a possible loop point, so -1 marks loop points that have not been given.
    m_i[kSfzLoopStart] = -1;
    m_i[kSfzLoopEnd] = -1;
    // The state changes last, because several setters hold back gain and round-robin work until
    // IsReady().
    SetState(2);
}

CSfzRegion::CSfzRegion(CSfzRegion* parent, const char* schemaName)
    : CDynamicObject(GetPropertySchemaRegistry()->FindSchema(schemaName))
{
    // The defaults come first because SetParent doesn't cover every opcode. Unlike the other
    // constructors this one sets no state, which is left to the caller.
    InitialiseValues();
    SetParent(parent, true);
}

// Makes a region under the same parent with the same sample and values. The values are copied
// without their setters, so the derived frequencies and rates are copied along with them.
CSfzRegion::CSfzRegion(const CSfzRegion& source) : CDynamicObject(source.GetSchema()), CSortable()
{
    InitialiseValues();
    m_level = source.m_level;
    StrCopy(m_label, source.m_label, 31);
    StrCopy(m_sampleName, source.m_sampleName, 511);
    StrCopy(m_resolvedPath, source.m_resolvedPath, 511);
    m_parent = source.m_parent;
    m_sample = source.m_sample;
    m_sampleFound = source.m_sampleFound;
    m_keyFrequency = source.m_keyFrequency;
    m_inverseKeyFrequency = source.m_inverseKeyFrequency;
    m_sampleRate = source.m_sampleRate;
    m_inverseSampleRate = source.m_inverseSampleRate;
    CopyValuesFrom(source);
    // No readers are copied and no streaming starts, so the opcode must say off. Otherwise a later
    // SetDiskStreaming(1) would see no change and return without starting anything.
    m_i[kSfzDiskStreaming] = 0;
    m_roundRobinSet = source.m_roundRobinSet;
    // The copy has the same seq_position as its source, so the set's length can't change and
    // UpdateLength isn't needed.
    if (m_roundRobinSet)
        m_roundRobinSet->Add(this);
    SetState(2);
}

void CSfzRegion::CopyValuesFrom(const CSfzRegion& source)
{
    // A raw copy that runs no setter, so the gains derived from volume and velocity range are
    // copied too. m_keyFrequency and its inverse are not, so a caller has to carry them over
    // itself, as the copy constructor does.
    std::memcpy(m_i, source.m_i, sizeof(m_i));
    std::memcpy(m_f, source.m_f, sizeof(m_f));
    m_groupOffMode = source.m_groupOffMode;
    m_swPrevious = source.m_swPrevious;
    m_gain = source.m_gain;
    m_lowGain = source.m_lowGain;
    m_highGain = source.m_highGain;
    m_sliceMarkers = source.m_sliceMarkers;
}

CSfzRegion::~CSfzRegion()
{
    // The region leaves its set before it is gone, and the length is then recounted so that the
    // set doesn't wait on a position nobody holds: if the only member at 3 goes, positions 1 and 2
    // remain with length 2.
    if (m_roundRobinSet)
    {
        m_roundRobinSet->Remove(this);
        m_roundRobinSet->UpdateLength();
        m_roundRobinSet = nullptr;
    }
    StopStreaming();
}

CSfzFile* CSfzRegion::GetRoot()
{
    // The search starts at this object, so the global level finds itself. The result is null when
    // the chain has no global level or that object is not a CSfzFile, and callers have to test for
    // it.
    for (CSfzRegion* r = this; r; r = r->m_parent)
        if (r->m_level == kSfzLevelGlobal)
            return dynamic_cast<CSfzFile*>(r);
    return nullptr;
}

CSfzGroup* CSfzRegion::GetDefaultPathOwner()
{
    // A region uses its parent, while a group or the global level uses itself. The cast relies on
    // every object above region level being a CSfzGroup; a region without a parent gets null.
    CSfzRegion* owner = m_level == kSfzLevelRegion ? m_parent : this;
    return owner && owner->m_level != kSfzLevelRegion ? static_cast<CSfzGroup*>(owner) : nullptr;
}

const char* CSfzRegion::GetMapPath()
{
    return m_parent ? m_parent->GetMapPath() : nullptr;
}

CMyArchive* CSfzRegion::GetMapArchive()
{
    return m_parent ? m_parent->GetMapArchive() : nullptr;
}

void CSfzRegion::MarkParentKeyMapStale()
{
    // The key map belongs to the group level, so a region marks its parent's and a group without a
    // parent marks its own. A region without a parent has no map to mark.
    CSfzRegion* owner = m_parent ? m_parent : this;
    if (owner->m_level != kSfzLevelRegion)
        static_cast<CSfzGroup*>(owner)->MarkKeyMapStale();
}

// ---- Inheritance ---------------------------------------------------------------------------------

void CSfzRegion::SetParent(CSfzRegion* parent, bool inherit)
{
    // Without inherit only the link is made. Otherwise the parent's values replace the region's
    // own, through setters where something is derived from them. Disk streaming, slice
    // sensitivity, velocity tracking and its curve, and the random limits are not taken over.
    m_parent = parent;
    if (!parent || !inherit)
        return;
    const CSfzRegion& p = *parent;
    StrCopy(m_label, p.m_label, 31);
    SetSampleName(p.m_sampleName);
    m_f[kSfzRootKey] = p.m_f[kSfzRootKey];
    m_f[kSfzPan] = p.m_f[kSfzPan];
    m_f[kSfzVolume] = p.m_f[kSfzVolume];
    UpdateGain();
    m_i[kSfzQuality] = p.m_i[kSfzQuality];
    // A parent that has streaming readers passes on forward, whatever its opcode says.
    m_i[kSfzDirection] = p.m_readerCount > 0 ? 0 : p.m_i[kSfzDirection];
    SetPlaybackEngine(p.m_i[kSfzPlaybackEngine]);
    m_i[kSfzTrigger] = p.m_i[kSfzTrigger];
    // The off mode is a group opcode, so a region only keeps a copy. A parent at region level
    // passes on its own copy.
    m_groupOffMode = p.m_level != kSfzLevelRegion ? static_cast<const CSfzGroup&>(p).GetOffMode() : p.m_groupOffMode;
    for (int index : {kSfzOffset, kSfzEnd, kSfzFadeIn, kSfzFadeOut})
        m_i[index] = p.m_i[index];
    SetPitchKeycenter(p.m_i[kSfzPitchKeycenter]);
    m_i[kSfzPitchKeytrack] = p.m_i[kSfzPitchKeytrack];
    SetLoKey(p.m_i[kSfzLoKey]);
    SetHiKey(p.m_i[kSfzHiKey]);
    m_swPrevious = p.m_swPrevious;
    SetLoVel(p.m_i[kSfzLoVel]);
    SetHiVel(p.m_i[kSfzHiVel]);
    m_f[kSfzLoBpm] = p.m_f[kSfzLoBpm];
    m_f[kSfzHiBpm] = p.m_f[kSfzHiBpm];
    m_i[kSfzTune] = p.m_i[kSfzTune];
    m_i[kSfzTranspose] = p.m_i[kSfzTranspose];
    SetSeqPosition(p.m_i[kSfzSeqPosition]);
    m_i[kSfzSeqLength] = p.m_i[kSfzSeqLength];
    // Has to follow the trigger, key and velocity ranges, because the set's key is built from
    // them, and the position, because joining the set reads it.
    SetRoundRobinType(p.m_i[kSfzRoundRobinType]);
    // Copies positions 25 to 41 in one run. This works because all of them are integers in m_i; a
    // float opcode placed in that stretch would be missed.
    for (int index = kSfzLoopCrossfadeType; index <= kSfzXfoutHivel; ++index)
        m_i[index] = p.m_i[index];
    SetPlaybackEngine(p.m_i[kSfzPlaybackEngine]);
    SetSliceTempo(p.m_f[kSfzSliceTempo]);
    SetSliceGrid(p.m_i[kSfzSliceGrid]);
    m_i[kSfzSliceTimeSignature] = p.m_i[kSfzSliceTimeSignature];
    m_i[kSfzSliceSync] = p.m_i[kSfzSliceSync];
    // Follows the tempo and grid setters because those may recompute the markers, and the parent's
    // list has to win.
    m_sliceMarkers = p.m_sliceMarkers;
    if (p.m_i[kSfzSliceMode] != m_i[kSfzSliceMode])
    {
        m_i[kSfzSliceMode] = p.m_i[kSfzSliceMode];
        // Mode 1 is "user": more than two inherited markers are kept as they are. In other cases a
        // changed mode needs markers of its own.
        if (m_sample && !(m_i[kSfzSliceMode] == 1 && m_sliceMarkers.size() > 2))
            RecomputeSliceMarkers();
    }
}

// ---- Property access -------------------------------------------------------------------------------

bool CSfzRegion::SetPropertyFromText(const char* name, const char* text, bool notify)
{
    // Lists and floats are handled here and the rest goes to the base class, including an unknown
    // or null name, which gives index -1.
    CPropertySchema* schema = GetSchema();
    const int index = schema && name ? schema->FindPropertyIndex(name) : -1;
    if (index >= 0 && schema->GetProperty(index)->kind == kPropertyIntegerList)
    {
        std::vector<int32_t> list;
        SplitInts(text ? text : "", ',', list);
        return SetListValue(index, list, notify);
    }
    if (index >= 0 && schema->GetProperty(index)->kind == kPropertyFloat)
    {
        // "nan" and "inf" are no values: the opcode's default stands in.
        const SPropertyDefinition* d = schema->GetProperty(index);
        const float x = static_cast<float>(std::atof(text ? text : ""));
        // Text that is no number reads as 0 and is then clamped, and pan "250" becomes 100.
        const float v = std::isfinite(x) ? std::clamp(x, static_cast<float>(d->minimum), static_cast<float>(d->maximum))
                                         : d->floatDefault;
        return SetFloatValue(index, v, notify);
    }
    return CDynamicObject::SetPropertyFromText(name, text, notify);
}

const char* CSfzRegion::GetTextValue(int index)
{
    // The pointer leads into the region's own buffer, so its text changes with the next set and it
    // is gone with the region.
    if (index == kSfzLabel)
        return m_label;
    if (index == kSfzSample)
        return m_sampleName;
    return nullptr;
}

std::vector<int32_t>* CSfzRegion::GetListValue(int index)
{
    // Gives direct access to the markers; a change made through this pointer sends no
    // notification.
    return index == kSfzSliceMarkers ? &m_sliceMarkers : nullptr;
}

int32_t CSfzRegion::GetIntValue(int index)
{
    // Direction is read through GetDirection and "key" through pitch_keycenter. Opcodes kept as
    // text, float or list read as 0 here, as does an index outside the range.
    switch (index)
    {
    case kSfzDirection: return GetDirection();
    case kSfzKey: return m_i[kSfzPitchKeycenter];
    case kSfzLabel:
    case kSfzSample:
    case kSfzRootKey:
    case kSfzPan:
    case kSfzVolume:
    case kSfzSliceTempo:
    case kSfzSliceMarkers:
        return 0;
    default:
        return index >= 0 && index < kSfzLoRand ? m_i[index] : 0;
    }
}

float CSfzRegion::GetFloatValue(int index)
{
    switch (index)
    {
    case kSfzRootKey:
    case kSfzPan:
    case kSfzVolume:
    case kSfzSliceTempo:
    case kSfzLoRand:
    case kSfzHiRand:
    case kSfzLoBpm:
    case kSfzHiBpm:
        return m_f[index];
    default:
        return 0.0f;
    }
}

bool CSfzRegion::SetTextValue(int index, const char* text, bool notify)
{
    // The old text isn't compared, so setting the same text again notifies and propagates again.
    if (index == kSfzLabel)
        StrCopy(m_label, text ? text : "", 31);
    else if (index == kSfzSample)
        SetSampleName(text ? text : "");
    else
        return false;
    NotifyPropertyChanged(notify, index);
    PropagateText(index, text);
    return true;
}

bool CSfzRegion::SetIntValue(int index, int32_t value, bool notify)
{
    // Handled before the test for an unchanged value, because reading "key" shows only the centre:
    // with centre 60 and keys 48 to 72, setting 60 must still narrow the range to one key.
    if (index == kSfzKey)
    {
        SetKey(value);
        NotifyPropertyChanged(notify, kSfzLoKey);
        NotifyPropertyChanged(notify, kSfzHiKey);
        NotifyPropertyChanged(notify, kSfzPitchKeycenter);
        PropagateInt(index, value);
        return true;
    }
    switch (index)
    {
    case kSfzLabel:
    case kSfzSample:
    case kSfzRootKey:
    case kSfzPan:
    case kSfzVolume:
    case kSfzSliceTempo:
    case kSfzSliceMarkers:
        return false;
    default:
        if (index < 0 || index >= kSfzLoRand)
            return false;
        break;
    }
    // An unchanged value stops here, so nothing is notified or passed on and the result is false.
    if (value == GetIntValue(index))
        return false;
    // Opcodes with dependent state go through their setters; the others are simply stored. The
    // values are not clamped to the schema's range here.
    switch (index)
    {
    case kSfzDiskStreaming: SetDiskStreaming(value); break;
    case kSfzPitchKeycenter: SetPitchKeycenter(value); break;
    case kSfzLoKey: SetLoKey(value); break;
    case kSfzHiKey: SetHiKey(value); break;
    case kSfzLoVel: SetLoVel(value); break;
    case kSfzHiVel: SetHiVel(value); break;
    case kSfzSeqPosition: SetSeqPosition(value); break;
    case kSfzRoundRobinType: SetRoundRobinType(value); break;
    case kSfzPlaybackEngine: SetPlaybackEngine(value); break;
    case kSfzSliceGrid: SetSliceGrid(value); break;
    case kSfzSliceMode: SetSliceMode(value); break;
    case kSfzSliceSensitivity: SetSliceSensitivity(value); break;
    case kSfzEnd:
        // 0 is the sample's end, as when the sample was bound.
        m_i[index] = value == 0 && m_sample && !IsPlaceholder(this, m_sample) ? m_sample->GetFrameCount() : value;
        break;
    default: m_i[index] = value; break;
    }
    // Streaming keeps loop data made for the old settings, so it is loaded again. This comes after
    // the first switch so that the new value is already in place.
    switch (index)
    {
    case kSfzLoopMode:
    case kSfzLoopStart:
    case kSfzLoopEnd:
    case kSfzLoopCrossfadeLength:
        if (IsStreaming())
            LoadStreamedLoop();
        break;
    default: break;
    }
    NotifyPropertyChanged(notify, index);
    PropagateInt(index, value);
    return true;
}

bool CSfzRegion::SetFloatValue(int index, float value, bool notify)
{
    // Only the slice tempo is tested for a change. The random and tempo limits are stored and
    // propagated without a notification.
    switch (index)
    {
    case kSfzRootKey:
    case kSfzPan:
        m_f[index] = value;
        NotifyPropertyChanged(notify, index);
        break;
    case kSfzVolume:
        SetVolume(value);
        NotifyPropertyChanged(notify, index);
        break;
    case kSfzSliceTempo:
        // Equal values and NaN both fail this test and leave the tempo as it is.
        if (!(value < m_f[index] || value > m_f[index]))
            return false;
        SetSliceTempo(value);
        NotifyPropertyChanged(notify, index);
        break;
    case kSfzLoRand:
    case kSfzHiRand:
    case kSfzLoBpm:
    case kSfzHiBpm:
        m_f[index] = value;
        break;
    default:
        return false;
    }
    PropagateFloat(index, value);
    return true;
}

bool CSfzRegion::SetListValue(int index, const std::vector<int32_t>& list, bool notify)
{
    if (index != kSfzSliceMarkers)
        return false;
    // Taken in the order given, without sorting. InsertSliceMarker needs ascending markers, so the
    // caller has to supply them that way.
    m_sliceMarkers = list;
    NotifyPropertyChanged(notify, index);
    return true;
}

bool CSfzRegion::SetListItem(int index, int item, int32_t value, bool notify)
{
    if (index != kSfzSliceMarkers || item < 0 || item >= static_cast<int>(m_sliceMarkers.size()))
        return false;
    // Strictly between its neighbours ("offset" below the first, "end" above the last).
    const int32_t below = item > 0 ? m_sliceMarkers[static_cast<size_t>(item - 1)] : m_i[kSfzOffset];
    const int32_t above =
        item + 1 < static_cast<int>(m_sliceMarkers.size()) ? m_sliceMarkers[static_cast<size_t>(item + 1)] : m_i[kSfzEnd];
    // With neighbours at 100 and 200 the value is held within 101 to 199. With a gap below 2 no
    // frame lies between them and the clamp's bounds would cross, so the value is stored
    // unchanged.
    if (above - below >= 2)
        value = std::clamp(value, below + 1, above - 1);
    m_sliceMarkers[static_cast<size_t>(item)] = value;
    NotifyPropertyChanged(notify, index);
    return true;
}

int32_t CSfzRegion::InsertSliceMarker(int32_t frame, bool notify)
{
    // Finds the place by binary search, which needs an ascending list. A marker equal to an
    // existing one goes after it: 200 into 100, 200, 300 gives position 2. The position is taken
    // before the insertion, which invalidates the iterator.
    const auto it = std::upper_bound(m_sliceMarkers.begin(), m_sliceMarkers.end(), frame);
    const int32_t position = static_cast<int32_t>(it - m_sliceMarkers.begin());
    m_sliceMarkers.insert(it, frame);
    NotifyPropertyChanged(notify, kSfzSliceMarkers);
    return position;
}

bool CSfzRegion::InsertListItem(int index, int, int32_t value, bool notify)
{
    if (index != kSfzSliceMarkers)
        return false;
    // The requested item index is ignored, since the frame alone decides the place.
    InsertSliceMarker(value, notify);
    return true;
}

bool CSfzRegion::RemoveListItem(int index, int item, bool notify)
{
    if (index != kSfzSliceMarkers || item < 0 || item >= static_cast<int>(m_sliceMarkers.size()))
        return false;
    m_sliceMarkers.erase(m_sliceMarkers.begin() + item);
    NotifyPropertyChanged(notify, index);
    return true;
}

// Orders by the centre of the key range, then by the centre of the velocity range, then by
// seq_position. Ranges of different width can tie: keys 50 to 70 and 59 to 61 both sum to 120. The
// other object must be a CSfzRegion.
int CSfzRegion::Compare(const CSortable* other) const
{
    const auto* o = static_cast<const CSfzRegion*>(other);
    const int32_t keys = m_i[kSfzLoKey] + m_i[kSfzHiKey], otherKeys = o->m_i[kSfzLoKey] + o->m_i[kSfzHiKey];
    // Centres compare as halves, so the doubled sums order them the same way.
    if (keys != otherKeys)
        return keys < otherKeys ? -1 : 1;
    const int32_t vels = m_i[kSfzLoVel] + m_i[kSfzHiVel], otherVels = o->m_i[kSfzLoVel] + o->m_i[kSfzHiVel];
    if (vels != otherVels)
        return vels < otherVels ? -1 : 1;
    if (m_i[kSfzSeqPosition] != o->m_i[kSfzSeqPosition])
        return m_i[kSfzSeqPosition] < o->m_i[kSfzSeqPosition] ? -1 : 1;
    return 0;
}

// ---- Setters ----------------------------------------------------------------------------------------

void CSfzRegion::SetLoKey(int32_t value)
{
    // An unchanged key leaves the parent's key map valid, so it isn't marked stale for nothing.
    if (m_i[kSfzLoKey] == value)
        return;
    m_i[kSfzLoKey] = value;
    MarkParentKeyMapStale();
}

void CSfzRegion::SetHiKey(int32_t value)
{
    if (m_i[kSfzHiKey] == value)
        return;
    m_i[kSfzHiKey] = value;
    MarkParentKeyMapStale();
}

void CSfzRegion::SetKey(int32_t note)
{
    // All three values must match before the call can be skipped. Both ends are written directly
    // so that the key map is marked only once.
    if (note == m_i[kSfzPitchKeycenter] && note == m_i[kSfzLoKey] && note == m_i[kSfzHiKey])
        return;
    SetPitchKeycenter(note);
    m_i[kSfzLoKey] = note;
    m_i[kSfzHiKey] = note;
    MarkParentKeyMapStale();
}

void CSfzRegion::SetLoVel(int32_t value)
{
    // The low gain is a ratio of both velocity limits, so a change to either one recalculates it.
    m_i[kSfzLoVel] = value;
    UpdateGain();
}

void CSfzRegion::SetHiVel(int32_t value)
{
    m_i[kSfzHiVel] = value;
    UpdateGain();
}

void CSfzRegion::SetVolume(float value)
{
    m_f[kSfzVolume] = value;
    UpdateGain();
}

void CSfzRegion::SetPitchKeycenter(int32_t note)
{
    // The frequency and its inverse are stored copies of this note, so writing the opcode directly
    // would leave them out of date.
    m_i[kSfzPitchKeycenter] = note;
    m_keyFrequency = NoteFrequency(note);
    m_inverseKeyFrequency = 1.0f / m_keyFrequency;
}

void CSfzRegion::SetSeqPosition(int32_t value)
{
    // The comparison has to come before the store, and the store before UpdateLength, which reads
    // the new position: moving a member of a three-step set to 5 gives all members length 5.
    const bool changed = value != m_i[kSfzSeqPosition];
    m_i[kSfzSeqPosition] = value;
    if (changed && IsReady() && m_level == kSfzLevelRegion && m_roundRobinSet)
        m_roundRobinSet->UpdateLength();
}

void CSfzRegion::SetRoundRobinType(int32_t value)
{
    // Going from off to a type joins a set, going to off leaves it, and changing between types
    // alters the set that all its members share. Before the region is ready only the value is
    // stored.
    const int32_t old = m_i[kSfzRoundRobinType];
    m_i[kSfzRoundRobinType] = value;
    if (m_level != kSfzLevelRegion || !IsReady() || old == value)
        return;
    if (old == 0)
    {
        CSfzFile* root = GetRoot();
        // Without a global level there is nowhere to look up a set, so the type is stored but the
        // region stays outside any set.
        if (!root)
            return;
        m_roundRobinSet = root->FindOrCreateRoundRobinSet(GetRoundRobinSetKey(), value);
        m_roundRobinSet->Add(this);
        m_roundRobinSet->UpdateLength();
    }
    else if (value == 0)
    {
        if (m_roundRobinSet)
        {
            m_roundRobinSet->Remove(this);
            m_roundRobinSet->UpdateLength();
        }
        m_roundRobinSet = nullptr;
    }
    else if (m_roundRobinSet)
        m_roundRobinSet->SetType(value);
}

uint32_t CSfzRegion::GetRoundRobinSetKey()
{
    // Regions with the same trigger, key and velocity ranges and the same group conditions get the
    // same key, and so share a set. seq_position is left out on purpose of the sharing: it is what
    // tells the members apart.
    uint32_t ccLow = 0, ccNumber = 0, swLast = 0;
    if (m_parent && m_parent->m_level != kSfzLevelRegion)
    {
        const auto* group = static_cast<const CSfzGroup*>(m_parent);
        ccLow = static_cast<uint32_t>(group->GetCcLow());
        ccNumber = static_cast<uint32_t>(group->GetCcNumber());
        swLast = static_cast<uint32_t>(group->GetSwLast());
    }
    const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    // Unsigned arithmetic wraps, so overflow is harmless. The sum is a hash, and different inputs
    // may in principle give the same key.
    return u(m_i[kSfzTrigger]) + ccLow * 8261505u + ccNumber * 780587199u + u(m_i[kSfzLoVel]) * 372007231u +
           u(m_i[kSfzHiVel]) * 1139564289u + swLast * 65599u - u(m_i[kSfzHiKey]) * 701829503u -
           u(m_i[kSfzLoKey]) * 1559121473u;
}

void CSfzRegion::SetPlaybackEngine(int32_t value)
{
    if (value == m_i[kSfzPlaybackEngine])
        return;
    m_i[kSfzPlaybackEngine] = value;
    // Switching to "slice" in file mode fills the markers from a sample with more than two cue
    // markers, but only when the list is empty, so existing markers survive.
    if (value == 1 && m_sample && m_sample->GetCueMarkerCount() > 2 && m_i[kSfzSliceMode] == 0 &&
        m_sliceMarkers.empty())
        RecomputeSliceMarkers();
}

void CSfzRegion::SetSliceMode(int32_t value)
{
    if (value == m_i[kSfzSliceMode])
        return;
    m_i[kSfzSliceMode] = value;
    // User mode keeps a list of three or more markers; a shorter one is replaced. Other modes
    // recompute whenever there is a sample.
    if (m_sample && !(value == 1 && m_sliceMarkers.size() >= 3))
        RecomputeSliceMarkers();
}

void CSfzRegion::SetSliceTempo(float value)
{
    if (!(value < m_f[kSfzSliceTempo] || value > m_f[kSfzSliceTempo]))
        return;
    m_f[kSfzSliceTempo] = value;
    // Only grid mode recomputes on a new tempo. Without a sample that call still empties the list.
    if (m_i[kSfzSliceMode] == 2)
        RecomputeSliceMarkers();
}

void CSfzRegion::SetSliceGrid(int32_t value)
{
    if (value == m_i[kSfzSliceGrid])
        return;
    m_i[kSfzSliceGrid] = value;
    if (m_sample && m_i[kSfzSliceMode] == 2)
        RecomputeSliceMarkers();
}

void CSfzRegion::SetSliceSensitivity(int32_t value)
{
    if (value == m_i[kSfzSliceSensitivity])
        return;
    m_i[kSfzSliceSensitivity] = value;
    // Sensitivity brings new markers only in user mode, and these replace any the user has moved.
    if (m_sample && m_i[kSfzSliceMode] == 1)
        RecomputeSliceMarkers();
}

void CSfzRegion::SetDiskStreaming(int32_t value)
{
    if (value == m_i[kSfzDiskStreaming])
        return;
    m_i[kSfzDiskStreaming] = value;
    if (value)
        StartStreaming();
    else
        StopStreaming();
}

void CSfzRegion::SetAmpVelcurveNormalized(float value)
{
    // Maps 0 to 1 onto -100 to 100, rounding to the nearest whole number: 0.123 gives -75.4 and so
    // -75. The floor is needed because truncation alone would round negative values towards 0.
    m_i[kSfzAmpVelcurve] = std::clamp(TruncToInt(std::floor(value * 200.0f - 100.0f + 0.5f)), -100, 100);
}

void CSfzRegion::RecomputeSliceMarkers()
{
    // In state 1 the existing markers are left untouched. Past this point the list is cleared, so
    // every later return leaves it empty.
    if (GetState() == 1)
        return;
    m_sliceMarkers.clear();
    if (!m_sample || m_i[kSfzEnd] <= m_i[kSfzOffset] || !m_sample->GetSamples())
        return;
    static const float grid[3] = {0.25f, 0.5f, 1.0f};
    const float tempo = m_f[kSfzSliceTempo];
    const int32_t mode = m_i[kSfzSliceMode];
    // A tempo of 0 has no grid: grid mode then finds no markers.
    if (mode == 2 && !(tempo > 0.0f))
        return;
    // The table holds note lengths in quarter notes, so the result is in frames: an eighth at 120
    // beats per minute and 44100 Hz is 0.5 * 60 * 44100 / 120 = 11025.
    const float gridLength =
        tempo > 0.0f ? grid[std::clamp(m_i[kSfzSliceGrid], 0, 2)] * 60.0f * m_sampleRate / tempo : 0.0f;
    // The opcodes may reach past the sample, so both are limited to its frames. That can empty a
    // range that passed the first test: 4500 to 5000 in a sample of 4000 frames becomes 4000 to
    // 4000, hence the second test.
    const int32_t end = std::min(m_i[kSfzEnd], m_sample->GetFrameCount());
    const int32_t offset = std::clamp(m_i[kSfzOffset], 0, end);
    if (end <= offset)
        return;
    DetectSlicePoints(*m_sample, offset, end, mode, m_i[kSfzSliceSensitivity], tempo, gridLength, m_sliceMarkers);
}

void CSfzRegion::UpdateGain()
{
    if (!IsReady())
        return;
    // Volume is in decibels, so -6 gives about 0.501. The low gain scales it by lovel / hivel: 64
    // and 127 give about 0.504 of it. Equal or reversed limits use the full gain, which also rules
    // out a division by zero.
    m_gain = std::pow(10.0f, m_f[kSfzVolume] * 0.05f);
    m_highGain = m_gain;
    m_lowGain = m_i[kSfzHiVel] > m_i[kSfzLoVel]
                    ? static_cast<float>(m_i[kSfzLoVel]) * m_gain / static_cast<float>(m_i[kSfzHiVel])
                    : m_gain;
}

// ---- Playback values -------------------------------------------------------------------------------

int32_t CSfzRegion::GetEffectiveLoopMode() const
{
    // An explicit "no_loop" overrides a loop stored in the sample; only the unset mode asks the
    // sample.
    if (m_i[kSfzLoopMode] != kSfzLoopUnset)
        return m_i[kSfzLoopMode];
    return m_sample && m_sample->HasLoop() ? kSfzLoopContinuous : kSfzNoLoop;
}

int32_t CSfzRegion::GetEffectiveFadeIn(float minimumMs) const
{
    // The minimum is turned into frames at the sample's rate, so 5 ms at 44100 Hz is 220, and a
    // longer opcode value wins.
    return std::max(m_i[kSfzFadeIn], TruncToInt(m_sampleRate * minimumMs * 0.001f));
}

int32_t CSfzRegion::GetEffectiveFadeOut(float minimumMs) const
{
    return std::max(m_i[kSfzFadeOut], TruncToInt(m_sampleRate * minimumMs * 0.001f));
}

int32_t CSfzRegion::GetLoopCrossfadeFrames() const
{
    if (m_i[kSfzLoopCrossfadeType] == 0)
        return 0;
    const int32_t length = m_i[kSfzLoopCrossfadeLength];
    if (length > m_i[kSfzLoopStart] - m_i[kSfzOffset])
        return m_i[kSfzLoopStart];
    // The crossfade can't be longer than the loop: with offset 0 and a loop from 1000 to 1500, a
    // length of 800 becomes 500.
    return std::min(length, m_i[kSfzLoopEnd] - m_i[kSfzLoopStart]);
}

float CSfzRegion::GetVelocityGain(float velocity) const
{
    // Equal limits must leave here, because their difference is the divisor further down.
    if (m_i[kSfzAmpVeltrack] == 0 || m_i[kSfzLoVel] == m_i[kSfzHiVel])
        return m_highGain;
    const float a = GetVelcurveAmount();
    // The upper bits select a curve and the lower 8 blend it with the next: 0.5 gives 2047, which
    // is curve 7 blended 255/256 towards curve 8.
    const int32_t c = a <= 0.0f ? 0 : static_cast<int32_t>(std::min(a, 1.0f) * 4095.0f);
    // A velocity that is no number reads as 0.
    const float scaled = velocity * 2064.126f;
    // Velocity 127 scales to just over 262144, which would be index 1024 and would make the i + 1
    // below read entry 1025. The limit keeps i at 1023 or less. Velocity 64 gives index 516 and a
    // fraction of 8/256.
    const float p = scaled > 0.0f ? std::min(scaled, 262143.0f) : 0.0f;
    const int32_t pi = static_cast<int32_t>(p);
    const int32_t i = pi >> 8;
    const float t = static_cast<float>(pi & 255) / 256.0f;
    const int32_t curve = c >> 8;
    const float blend = static_cast<float>(c & 255) / 256.0f;
    float v;
    const float* first = ModulationCurveSet[curve];
    const float* second = ModulationCurveSet[std::min(curve + 1, 16)];
    if (first && second)
    {
        // Interpolates along the velocity in both curves, then between the curves, and scales the
        // result back to 0 to 127.
        const float x = first[i] + (first[i + 1] - first[i]) * t;
        const float y = second[i] + (second[i + 1] - second[i]) * t;
        v = 127.0f * (x + (y - x) * blend);
    }
    else
        v = 127.0f * (static_cast<float>(i) + t) / 1024.0f; // tables not built: linear
    const float k = static_cast<float>(m_i[kSfzAmpVeltrack]) * 0.01f;
    const float low = m_lowGain, high = m_highGain;
    // Tracking sets how far the lower end moves away from the upper: with gains 0.5 and 1, 50
    // percent runs from 0.75 to 1. Negative tracking turns the slope round, so -100 percent runs
    // from 1 down to 0.5.
    const float from = k > 0.0f ? high + (low - high) * k : low - (high - low) * k;
    const float to = k > 0.0f ? high : low;
    // 0 at lovel and 1 at hivel. It is not clamped, so a curved velocity outside the range
    // continues along the same line.
    const float u = (v - static_cast<float>(m_i[kSfzLoVel])) / static_cast<float>(m_i[kSfzHiVel] - m_i[kSfzLoVel]);
    return from + (to - from) * u;
}

int32_t CSfzRegion::GetSliceStart(int32_t slice) const
{
    // The markers are the inner borders, so two of them make three slices: with offset 0, end 900
    // and markers 300 and 600, slice 1 starts at 300 and slice 2 at 600. A slice past the last
    // starts at the end and is empty.
    if (slice <= 0)
        return m_i[kSfzOffset];
    const size_t i = static_cast<size_t>(slice - 1);
    return i < m_sliceMarkers.size() ? m_sliceMarkers[i] : m_i[kSfzEnd];
}

int32_t CSfzRegion::GetSliceEnd(int32_t slice) const
{
    // The last slice has no marker after it and runs to the end. A negative slice does so too, and
    // since its start is the offset it covers the whole range.
    return slice >= 0 && static_cast<size_t>(slice) < m_sliceMarkers.size() ? m_sliceMarkers[static_cast<size_t>(slice)]
                                                                             : m_i[kSfzEnd];
}

CStreamingFile* CSfzRegion::GetStreamingReader(int32_t key) const
{
    if (m_readerCount <= 0 || !m_readers)
        return nullptr;
    // The readers are laid out one per key from lokey upwards: with lokey 60 and three readers,
    // key 61 takes reader 1. A key outside the range takes the nearest reader.
    return m_readers[std::clamp(key - m_i[kSfzLoKey], 0, m_readerCount - 1)];
}

const float* CSfzRegion::GetCurrentBlock(int32_t key, const void* voice)
{
    // A streaming region returns only the voice's current block, any other the whole sample from
    // its first frame, so the caller has to index the two differently. The result is null when
    // there is neither reader nor sample.
    if (CStreamingFile* reader = GetStreamingReader(key))
        return reader->GetCurrentBlock(voice);
    return m_sample ? m_sample->GetSamples() : nullptr;
}
