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

int32_t CSfzRegion::s_StreamingBlockFrames = 4096;
int32_t CSfzRegion::s_StreamingBufferCount = 3;
int32_t CSfzRegion::s_StreamedLoopMaxFrames = 1 << 19;

namespace
{
constexpr int32_t kZeroedGuardFrames = 32;

float NoteFrequency(int32_t note)
{
    return static_cast<float>(220.0 * std::pow(2.0, (note - 57) / 12.0));
}

bool IsPlaceholder(CSfzRegion* region, CSampleData* sample)
{
    CSfzFile* root = region->GetRoot();
    ISfzSampleLibrary* library = root ? root->GetLibrary() : nullptr;
    return library && sample == library->GetSfzPlaceholderSample();
}

// Streamed formats of a sample's on-disk data; -1 when its data cannot be streamed.
int32_t StreamFormatOf(const CSampleData& sample)
{
    char extension[9];
    GetFileExtension(sample.GetPath(), extension, true);
    // Compressed data is no PCM at any offset: FLAC plays from memory.
    if (!sample.GetPath()[0] || std::strcmp(extension, "flac") == 0)
        return -1;
    const bool aiff = std::strncmp(extension, "aif", 3) == 0;
    switch (sample.GetSampleFormat())
    {
    case kSampleFormat8: return aiff ? kStreamSigned8 : kStreamUnsigned8;
    case kSampleFormat16LE: return kStreamInt16LE;
    case kSampleFormat16BE: return kStreamInt16BE;
    case kSampleFormat24LE: return kStreamInt24LE;
    case kSampleFormat24BE: return kStreamInt24BE;
    case kSampleFormat32LE: return kStreamInt32LE;
    case kSampleFormatFloat: return sample.GetBitsPerSample() == 32 ? kStreamFloat32LE : -1;
    default: return -1;
    }
}

int32_t BytesOfFormat(int32_t format)
{
    return GetStreamSampleBytes(format);
}

// A straight line from a..b onto c..d, clamped to c..d.
int32_t MapClamped(int32_t value, int32_t a, int32_t b, int32_t c, int32_t d)
{
    if (b <= a)
        return c;
    const double t = std::clamp((static_cast<double>(value) - a) / (static_cast<double>(b) - a), 0.0, 1.0);
    return static_cast<int32_t>(c + t * (d - c) + 0.5);
}
} // namespace

// ---- Round-robin sets ------------------------------------------------------------------------

CSfzRoundRobinSet::CSfzRoundRobinSet(int32_t type, uint32_t key, uint32_t seed) : m_type(type), m_state(seed), m_key(key)
{
    m_members.reserve(4);
}

void CSfzRoundRobinSet::Add(CSfzRegion* region)
{
    if (!region)
        return;
    m_length = std::max(m_length, region->GetSeqPosition());
    m_members.push_back(region);
}

void CSfzRoundRobinSet::Remove(CSfzRegion* region)
{
    auto it = std::find(m_members.begin(), m_members.end(), region);
    if (it != m_members.end())
        m_members.erase(it);
}

void CSfzRoundRobinSet::UpdateLength()
{
    int32_t length = 0;
    for (CSfzRegion* r : m_members)
        length = std::max(length, r->GetSeqPosition());
    m_length = length;
    for (CSfzRegion* r : m_members)
        r->SetSeqLength(length);
}

void CSfzRoundRobinSet::Advance()
{
    if (m_length <= 0)
    {
        m_position = 1;
        return;
    }
    if (m_type == 2)
    {
        // Wrapping 32-bit steps; the position is never the one just played while there is another.
        for (int guard = 0; guard < 1000; ++guard)
        {
            m_state = NextRandomState(m_state);
            const int32_t r = static_cast<int32_t>(m_state) % m_length;
            const int32_t position = (r < 0 ? -r : r) + 1;
            if (m_length <= 1 || position != m_position)
            {
                m_position = position;
                return;
            }
        }
        m_position = m_position % m_length + 1;
        return;
    }
    m_position = m_position >= m_length ? 1 : m_position + 1;
}

// ---- Construction ------------------------------------------------------------------------------

void CSfzRegion::InitialiseValues()
{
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

CSfzRegion::CSfzRegion() : CDynamicObject(GetPropertySchemaRegistry()->FindSchema("region"))
{
    InitialiseValues();
    m_i[kSfzLoopStart] = -1;
    m_i[kSfzLoopEnd] = -1;
    SetState(2);
}

CSfzRegion::CSfzRegion(CSfzRegion* parent, const char* schemaName)
    : CDynamicObject(GetPropertySchemaRegistry()->FindSchema(schemaName))
{
    InitialiseValues();
    SetParent(parent, true);
}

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
    m_i[kSfzDiskStreaming] = 0;
    m_roundRobinSet = source.m_roundRobinSet;
    if (m_roundRobinSet)
        m_roundRobinSet->Add(this);
    SetState(2);
}

void CSfzRegion::CopyValuesFrom(const CSfzRegion& source)
{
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
    for (CSfzRegion* r = this; r; r = r->m_parent)
        if (r->m_level == kSfzLevelGlobal)
            return dynamic_cast<CSfzFile*>(r);
    return nullptr;
}

CSfzGroup* CSfzRegion::GetDefaultPathOwner()
{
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
    CSfzRegion* owner = m_parent ? m_parent : this;
    if (owner->m_level != kSfzLevelRegion)
        static_cast<CSfzGroup*>(owner)->MarkKeyMapStale();
}

// ---- Inheritance ---------------------------------------------------------------------------------

void CSfzRegion::SetParent(CSfzRegion* parent, bool inherit)
{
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
    m_i[kSfzDirection] = p.m_readerCount > 0 ? 0 : p.m_i[kSfzDirection];
    SetPlaybackEngine(p.m_i[kSfzPlaybackEngine]);
    m_i[kSfzTrigger] = p.m_i[kSfzTrigger];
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
    SetRoundRobinType(p.m_i[kSfzRoundRobinType]);
    for (int index = kSfzLoopCrossfadeType; index <= kSfzXfoutHivel; ++index)
        m_i[index] = p.m_i[index];
    SetPlaybackEngine(p.m_i[kSfzPlaybackEngine]);
    SetSliceTempo(p.m_f[kSfzSliceTempo]);
    SetSliceGrid(p.m_i[kSfzSliceGrid]);
    m_i[kSfzSliceTimeSignature] = p.m_i[kSfzSliceTimeSignature];
    m_i[kSfzSliceSync] = p.m_i[kSfzSliceSync];
    m_sliceMarkers = p.m_sliceMarkers;
    if (p.m_i[kSfzSliceMode] != m_i[kSfzSliceMode])
    {
        m_i[kSfzSliceMode] = p.m_i[kSfzSliceMode];
        if (m_sample && !(m_i[kSfzSliceMode] == 1 && m_sliceMarkers.size() > 2))
            RecomputeSliceMarkers();
    }
}

// ---- Property access -------------------------------------------------------------------------------

bool CSfzRegion::SetPropertyFromText(const char* name, const char* text, bool notify)
{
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
        const float v = std::isfinite(x) ? std::clamp(x, static_cast<float>(d->minimum), static_cast<float>(d->maximum))
                                         : d->floatDefault;
        return SetFloatValue(index, v, notify);
    }
    return CDynamicObject::SetPropertyFromText(name, text, notify);
}

const char* CSfzRegion::GetTextValue(int index)
{
    if (index == kSfzLabel)
        return m_label;
    if (index == kSfzSample)
        return m_sampleName;
    return nullptr;
}

std::vector<int32_t>* CSfzRegion::GetListValue(int index)
{
    return index == kSfzSliceMarkers ? &m_sliceMarkers : nullptr;
}

int32_t CSfzRegion::GetIntValue(int index)
{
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
    if (value == GetIntValue(index))
        return false;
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
    if (above - below >= 2)
        value = std::clamp(value, below + 1, above - 1);
    m_sliceMarkers[static_cast<size_t>(item)] = value;
    NotifyPropertyChanged(notify, index);
    return true;
}

int32_t CSfzRegion::InsertSliceMarker(int32_t frame, bool notify)
{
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
    if (note == m_i[kSfzPitchKeycenter] && note == m_i[kSfzLoKey] && note == m_i[kSfzHiKey])
        return;
    SetPitchKeycenter(note);
    m_i[kSfzLoKey] = note;
    m_i[kSfzHiKey] = note;
    MarkParentKeyMapStale();
}

void CSfzRegion::SetLoVel(int32_t value)
{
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
    m_i[kSfzPitchKeycenter] = note;
    m_keyFrequency = NoteFrequency(note);
    m_inverseKeyFrequency = 1.0f / m_keyFrequency;
}

void CSfzRegion::SetSeqPosition(int32_t value)
{
    const bool changed = value != m_i[kSfzSeqPosition];
    m_i[kSfzSeqPosition] = value;
    if (changed && IsReady() && m_level == kSfzLevelRegion && m_roundRobinSet)
        m_roundRobinSet->UpdateLength();
}

void CSfzRegion::SetRoundRobinType(int32_t value)
{
    const int32_t old = m_i[kSfzRoundRobinType];
    m_i[kSfzRoundRobinType] = value;
    if (m_level != kSfzLevelRegion || !IsReady() || old == value)
        return;
    if (old == 0)
    {
        CSfzFile* root = GetRoot();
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
    uint32_t ccLow = 0, ccNumber = 0, swLast = 0;
    if (m_parent && m_parent->m_level != kSfzLevelRegion)
    {
        const auto* group = static_cast<const CSfzGroup*>(m_parent);
        ccLow = static_cast<uint32_t>(group->GetCcLow());
        ccNumber = static_cast<uint32_t>(group->GetCcNumber());
        swLast = static_cast<uint32_t>(group->GetSwLast());
    }
    const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    return u(m_i[kSfzTrigger]) + ccLow * 8261505u + ccNumber * 780587199u + u(m_i[kSfzLoVel]) * 372007231u +
           u(m_i[kSfzHiVel]) * 1139564289u + swLast * 65599u - u(m_i[kSfzHiKey]) * 701829503u -
           u(m_i[kSfzLoKey]) * 1559121473u;
}

void CSfzRegion::SetPlaybackEngine(int32_t value)
{
    if (value == m_i[kSfzPlaybackEngine])
        return;
    m_i[kSfzPlaybackEngine] = value;
    if (value == 1 && m_sample && m_sample->GetCueMarkerCount() > 2 && m_i[kSfzSliceMode] == 0 &&
        m_sliceMarkers.empty())
        RecomputeSliceMarkers();
}

void CSfzRegion::SetSliceMode(int32_t value)
{
    if (value == m_i[kSfzSliceMode])
        return;
    m_i[kSfzSliceMode] = value;
    if (m_sample && !(value == 1 && m_sliceMarkers.size() >= 3))
        RecomputeSliceMarkers();
}

void CSfzRegion::SetSliceTempo(float value)
{
    if (!(value < m_f[kSfzSliceTempo] || value > m_f[kSfzSliceTempo]))
        return;
    m_f[kSfzSliceTempo] = value;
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
    m_i[kSfzAmpVelcurve] = std::clamp(TruncToInt(std::floor(value * 200.0f - 100.0f + 0.5f)), -100, 100);
}

void CSfzRegion::RecomputeSliceMarkers()
{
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
    const float gridLength =
        tempo > 0.0f ? grid[std::clamp(m_i[kSfzSliceGrid], 0, 2)] * 60.0f * m_sampleRate / tempo : 0.0f;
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
    m_gain = std::pow(10.0f, m_f[kSfzVolume] * 0.05f);
    m_highGain = m_gain;
    m_lowGain = m_i[kSfzHiVel] > m_i[kSfzLoVel]
                    ? static_cast<float>(m_i[kSfzLoVel]) * m_gain / static_cast<float>(m_i[kSfzHiVel])
                    : m_gain;
}

// ---- Playback values -------------------------------------------------------------------------------

int32_t CSfzRegion::GetEffectiveLoopMode() const
{
    if (m_i[kSfzLoopMode] != kSfzLoopUnset)
        return m_i[kSfzLoopMode];
    return m_sample && m_sample->HasLoop() ? kSfzLoopContinuous : kSfzNoLoop;
}

int32_t CSfzRegion::GetEffectiveFadeIn(float minimumMs) const
{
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
    return std::min(length, m_i[kSfzLoopEnd] - m_i[kSfzLoopStart]);
}

float CSfzRegion::GetVelocityGain(float velocity) const
{
    if (m_i[kSfzAmpVeltrack] == 0 || m_i[kSfzLoVel] == m_i[kSfzHiVel])
        return m_highGain;
    const float a = GetVelcurveAmount();
    const int32_t c = a <= 0.0f ? 0 : static_cast<int32_t>(std::min(a, 1.0f) * 4095.0f);
    // A velocity that is no number reads as 0.
    const float scaled = velocity * 2064.126f;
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
        const float x = first[i] + (first[i + 1] - first[i]) * t;
        const float y = second[i] + (second[i + 1] - second[i]) * t;
        v = 127.0f * (x + (y - x) * blend);
    }
    else
        v = 127.0f * (static_cast<float>(i) + t) / 1024.0f; // tables not built: linear
    const float k = static_cast<float>(m_i[kSfzAmpVeltrack]) * 0.01f;
    const float low = m_lowGain, high = m_highGain;
    const float from = k > 0.0f ? high + (low - high) * k : low - (high - low) * k;
    const float to = k > 0.0f ? high : low;
    const float u = (v - static_cast<float>(m_i[kSfzLoVel])) / static_cast<float>(m_i[kSfzHiVel] - m_i[kSfzLoVel]);
    return from + (to - from) * u;
}

int32_t CSfzRegion::GetSliceStart(int32_t slice) const
{
    if (slice <= 0)
        return m_i[kSfzOffset];
    const size_t i = static_cast<size_t>(slice - 1);
    return i < m_sliceMarkers.size() ? m_sliceMarkers[i] : m_i[kSfzEnd];
}

int32_t CSfzRegion::GetSliceEnd(int32_t slice) const
{
    return slice >= 0 && static_cast<size_t>(slice) < m_sliceMarkers.size() ? m_sliceMarkers[static_cast<size_t>(slice)]
                                                                             : m_i[kSfzEnd];
}

CStreamingFile* CSfzRegion::GetStreamingReader(int32_t key) const
{
    if (m_readerCount <= 0 || !m_readers)
        return nullptr;
    return m_readers[std::clamp(key - m_i[kSfzLoKey], 0, m_readerCount - 1)];
}

const float* CSfzRegion::GetCurrentBlock(int32_t key, const void* voice)
{
    if (CStreamingFile* reader = GetStreamingReader(key))
        return reader->GetCurrentBlock(voice);
    return m_sample ? m_sample->GetSamples() : nullptr;
}

// ---- Streaming ----------------------------------------------------------------------------------------

void CSfzRegion::StartStreaming()
{
    if (m_readerCount > 0 || !m_sample || IsPlaceholder(this, m_sample))
        return;
    const int32_t format = StreamFormatOf(*m_sample);
    if (format < 0)
        return;
    const int64_t block = s_StreamingBlockFrames, buffers = s_StreamingBufferCount;
    const int32_t keys = std::max(1, m_i[kSfzHiKey] - m_i[kSfzLoKey] + 1);
    const int32_t channels = std::max(1, m_sample->GetChannelCount());
    if (static_cast<int64_t>(m_sample->GetFrameCount()) < 2 * (block / channels) * buffers * keys)
        return;
    const int64_t frameBytes = static_cast<int64_t>(channels) * BytesOfFormat(format);
    int64_t loopStart = -1, loopEnd = -1;
    if (m_sample->HasLoop())
    {
        loopStart = m_sample->GetLoopStart() * frameBytes + m_sample->GetDataOffset();
        loopEnd = m_sample->GetLoopEnd() * frameBytes + m_sample->GetDataOffset();
    }
    const int32_t entries = ((keys - 1) / 4) * 4 + 4;
    m_readers = new CStreamingFile*[static_cast<size_t>(entries)]();
    for (int32_t k = 0; k < keys; ++k)
    {
        m_readers[k] = new CStreamingFile(m_sample->GetPath(), m_sample->GetDataOffset(), m_sample->GetDataBytes(),
                                          static_cast<int32_t>(block), static_cast<int32_t>(buffers), format,
                                          loopStart, loopEnd);
        m_readers[k]->Open();
    }
    m_readerCount = keys;
    LoadStreamedLoop();
}

void CSfzRegion::LoadStreamedLoop()
{
    m_streamedLoop.clear();
    m_streamedLoopFirst = m_streamedLoopCount = 0;
    if (m_readerCount <= 0 || !m_sample)
        return;
    const int32_t mode = GetEffectiveLoopMode();
    if (mode != kSfzLoopContinuous && mode != kSfzLoopSustain)
        return;
    const int32_t format = StreamFormatOf(*m_sample);
    const int32_t channels = std::max(1, m_sample->GetChannelCount());
    const int64_t frames = m_sample->GetFrameCount();
    const int64_t loopStart = std::clamp<int64_t>(m_i[kSfzLoopStart], 0, frames);
    const int64_t loopEnd = std::clamp<int64_t>(m_i[kSfzLoopEnd], 0, frames);
    if (format < 0 || loopEnd <= loopStart)
        return;
    // The crossfade reads as far before the loop start as it is long, the interpolation a few
    // frames past the loop end.
    const int64_t crossfade = std::max(0, m_i[kSfzLoopCrossfadeLength]);
    const int64_t first = std::max<int64_t>(0, loopStart - crossfade - 8);
    const int64_t last = std::min<int64_t>(frames, loopEnd + kStreamedLoopTail);
    if (last - first > s_StreamedLoopMaxFrames)
        return;
    const int64_t frameBytes = static_cast<int64_t>(channels) * BytesOfFormat(format);
    const int64_t offset = static_cast<int64_t>(m_sample->GetDataOffset()) + first * frameBytes;
    const int64_t bytes = (last - first) * frameBytes;
    if (offset + bytes > INT32_MAX)
        return;
    std::vector<uint8_t> raw(static_cast<size_t>(bytes));
    CMyFileStream file(m_sample->GetPath(), kFileModeRead);
    if (!file.IsOpen() || file.Seek(kSeekFromStart, static_cast<int32_t>(offset)) < 0 ||
        file.Read(raw.data(), static_cast<int32_t>(bytes)) != static_cast<int32_t>(bytes))
        return;
    std::vector<float> loop(static_cast<size_t>((last - first + kStreamedLoopGuard) * channels), 0.0f);
    ConvertStreamSamples(raw.data(), format, loop.data(), static_cast<int32_t>((last - first) * channels));
    m_streamedLoop.swap(loop);
    m_streamedLoopFirst = static_cast<int32_t>(first);
    m_streamedLoopCount = static_cast<int32_t>(last - first);
}

void CSfzRegion::StopStreaming()
{
    if (!m_readers)
        return;
    const int32_t count = m_readerCount;
    m_readerCount = 0;
    for (int32_t k = 0; k < count; ++k)
        delete m_readers[k];
    delete[] m_readers;
    m_readers = nullptr;
    m_streamedLoop.clear();
    m_streamedLoopFirst = m_streamedLoopCount = 0;
}

// ---- Samples ------------------------------------------------------------------------------------------

void CSfzRegion::SetSampleName(const char* name)
{
    CSfzGroup* owner = GetDefaultPathOwner();
    CSfzFile* root = GetRoot();
    ISfzSampleLibrary* library = root ? root->GetLibrary() : nullptr;
    StrCopy(m_sampleName, name ? name : "", 511);
    if (!root || !library)
        return;
    CSampleData* sample = nullptr;
    if (!m_sampleName[0])
    {
        m_sampleFound = 0;
        m_resolvedPath[0] = 0;
        BindSample(library->GetSfzPlaceholderSample());
        return;
    }
    const char* defaultPath = owner ? owner->GetDefaultPath() : "";
    if (CMyArchive* archive = root->GetMapArchive())
    {
        char subFolder[512] = {}, fileName[512] = {};
        const int slash = LastIndexOfChar(m_sampleName, '\\');
        if (slash >= 0)
        {
            CopySubstring(m_sampleName, 0, slash, subFolder, 511);
            StrCopy(fileName, m_sampleName + slash + 1, 511);
        }
        else
            StrCopy(fileName, m_sampleName, 511);
        char folder[512];
        StrCopy(folder, root->GetFolder(), 511);
        if (subFolder[0])
        {
            StrAppend(folder, "\\", 511);
            StrAppend(folder, subFolder, 511);
        }
        char withMap[512];
        StrCopy(withMap, folder, 511);
        StrAppend(withMap, "\\", 511);
        StrAppend(withMap, root->GetName(), 511);
        int32_t entry = archive->FindEntry(fileName, withMap, false);
        const char* hitFolder = withMap;
        if (entry < 0)
        {
            entry = archive->FindEntry(fileName, folder, true);
            hitFolder = folder;
        }
        if (entry < 0)
        {
            entry = archive->FindEntry(fileName, "", true);
            hitFolder = "";
        }
        StrCopy(m_resolvedPath, entry >= 0 ? hitFolder : "", 511);
        if (entry >= 0)
            sample = library->FindSfzArchiveSample(archive->GetEntry(entry));
    }
    else if (IsAbsolutePath(m_sampleName) || !defaultPath[0])
    {
        StrCopy(m_resolvedPath, m_sampleName, 511);
        sample = library->FindSfzSample(m_resolvedPath);
    }
    else
    {
        // Only "..\" steps climb; "../" stays part of the name. The steps are taken from a copy:
        // a name cut in place would be saved pointing at another file.
        char folder[512], name[512];
        StrCopy(folder, defaultPath, 511);
        StrCopy(name, m_sampleName, 511);
        while (std::strncmp(name, "..\\", 3) == 0)
        {
            std::memmove(name, name + 3, std::strlen(name + 3) + 1);
            const int cut = LastIndexOfChar(folder, '\\');
            const int cutSlash = LastIndexOfChar(folder, '/');
            const int at = std::max(cut, cutSlash);
            folder[at > 0 ? at : 0] = 0;
        }
        StrReplaceChar(m_sampleName, '/', '\\');
        StrReplaceChar(name, '/', '\\');
        StrCopy(m_resolvedPath, folder, 511);
        StrAppend(m_resolvedPath, "\\", 511);
        StrAppend(m_resolvedPath, name, 511);
        StrReplaceChar(m_resolvedPath, '/', '\\');
        sample = library->FindSfzSample(m_resolvedPath);
    }
    m_sampleFound = sample ? 1 : 0;
    if (!sample)
    {
        char line[1200];
        StrCopy(line, "Sfz region set sample name ERROR sample does not exist: ", 1199);
        StrAppend(line, m_sampleName, 1199);
        StrAppend(line, ", file path: ", 1199);
        StrAppend(line, m_resolvedPath, 1199);
        LogLine(line, LOG_ERROR);
        m_resolvedPath[0] = 0;
        sample = library->GetSfzPlaceholderSample();
    }
    BindSample(sample);
}

void CSfzRegion::BindSample(CSampleData* sample)
{
    if (sample == m_sample)
        return;
    CSfzFile* root = GetRoot();
    const bool inUse = root && root->IsInUse();
    if (inUse)
    {
        root->Lock();
        ReleaseSample();
    }
    m_sample = sample;
    if (sample)
    {
        m_sampleRate = static_cast<float>(std::max(1, sample->GetSampleRate()));
        m_inverseSampleRate = 1.0f / m_sampleRate;
        m_keyFrequency = NoteFrequency(m_i[kSfzPitchKeycenter]);
        m_inverseKeyFrequency = 1.0f / m_keyFrequency;
        // The placeholder's length is no sample end: a map saved while its samples are missing
        // keeps its ends.
        if (!IsPlaceholder(this, sample))
        {
            if (m_i[kSfzEnd] == 0)
                m_i[kSfzEnd] = sample->GetFrameCount();
            if (m_i[kSfzLoopEnd] == 0)
                m_i[kSfzLoopEnd] = sample->GetFrameCount();
        }
    }
    if (inUse)
    {
        AcquireSample();
        root->Unlock();
    }
}

void CSfzRegion::BindFoundSample(CSampleData* sample)
{
    BindSample(sample);
    m_sampleFound = sample ? 1 : 0;
    StrCopy(m_resolvedPath, sample ? sample->GetPath() : "", 511);
}

bool CSfzRegion::HasSample() const
{
    if (!m_sampleName[0] || !m_sample)
        return false;
    return !IsPlaceholder(const_cast<CSfzRegion*>(this), m_sample);
}

void CSfzRegion::AcquireSample()
{
    if (!m_sample || IsPlaceholder(this, m_sample))
        return;
    m_sample->AddReference();
    const int32_t frames = m_sample->GetFrameCount();
    // A loop that ends at the last frame keeps its continuation in the guard frames.
    const bool loopedToEnd = m_sample->HasLoop() && m_sample->GetLoopEnd() >= frames;
    if (float* samples = m_sample->GetSamples(); samples && !loopedToEnd)
        std::memset(samples + static_cast<size_t>(frames) * static_cast<size_t>(m_sample->GetChannelCount()), 0,
                    sizeof(float) * kZeroedGuardFrames * static_cast<size_t>(m_sample->GetChannelCount()));
    m_i[kSfzEnd] = std::min(m_i[kSfzEnd], frames);
}

void CSfzRegion::ReleaseSample()
{
    if (!m_sample || IsPlaceholder(this, m_sample))
        return;
    if (m_sample->IsLoaded() && m_sample->GetReferenceCount() > 0)
        m_sample->Release();
}

void CSfzRegion::FixLoopFromSample()
{
    if (!m_sample || !m_sample->GetName()[0])
        return;
    const int32_t frames = m_sample->GetFrameCount();
    int32_t& mode = m_i[kSfzLoopMode];
    int32_t& start = m_i[kSfzLoopStart];
    int32_t& end = m_i[kSfzLoopEnd];
    if (mode == kSfzLoopUnset)
        mode = m_sample->HasLoop() ? kSfzLoopContinuous : kSfzNoLoop;
    if (mode == kSfzNoLoop || mode == kSfzOneShot)
        start = end = frames;
    else if (mode == kSfzLoopContinuous || mode == kSfzLoopSustain)
    {
        if (start < 0)
            start = 0;
        if (end < 0)
            end = frames;
        if (m_sample->HasLoop())
        {
            if ((start == 0 && end == frames) || start == end)
            {
                start = m_sample->GetLoopStart();
                end = m_sample->GetLoopEnd();
            }
            if (start == 0 && end == 0)
                mode = kSfzNoLoop;
        }
    }
    // "end" 0 is the sample's end.
    m_i[kSfzEnd] = m_i[kSfzEnd] == 0 ? frames : std::min(m_i[kSfzEnd], frames);
    end = std::min(end, frames);
}

void CSfzRegion::Prepare()
{
    FixLoopFromSample();
    if (IsStreaming())
        LoadStreamedLoop();
    if (m_i[kSfzRoundRobinType] == 0)
    {
        if (m_f[kSfzLoRand] > 0.0f || m_f[kSfzHiRand] < 1.0f)
            m_i[kSfzRoundRobinType] = 2;
        else if (m_i[kSfzSeqLength] > 1)
            m_i[kSfzRoundRobinType] = 1;
    }
    UpdateGain();
    m_prepared = 1;
}

void CSfzRegion::MoveToGroup(CSfzGroup* group)
{
    if (!group)
        return;
    AddRef();
    if (m_parent && m_parent->GetLevel() != kSfzLevelRegion)
        static_cast<CSfzGroup*>(m_parent)->RemoveRegion(this);
    m_parent = group;
    group->AddRegion(this);
    Release();
}

// ---- Writing -----------------------------------------------------------------------------------------

void CSfzRegion::Write(CTextBuffer* text)
{
    WriteOpcodes(text);
    WriteChildren(text);
    text->Append("\r\n");
}

void CSfzRegion::WriteOpcodes(CTextBuffer* text)
{
    WriteRegionPart(text);
}

void CSfzRegion::WriteRegionPart(CTextBuffer* text)
{
    // Values are compared with the parent's, or with the defaults for a level without one.
    // A level without a parent starts with its loop unset: an explicit mode there is written, or
    // the map would read back taking its loops from the samples.
    CSfzRegion defaults;
    defaults.m_i[kSfzLoopMode] = kSfzLoopUnset;
    defaults.m_i[kSfzLoopStart] = defaults.m_i[kSfzLoopEnd] = 0;
    defaults.m_i[kSfzLoVel] = 0;
    const CSfzRegion& p = m_parent ? *m_parent : defaults;
    const int32_t* v = m_i;
    const int32_t* q = p.m_i;
    text->Append("<");
    text->Append(kSfzHeaderNames[std::clamp(m_level, 0, 2)]);
    text->Append(">\r\n");
    if (m_sampleName[0])
        WriteSfzText(text, "sample", m_sampleName, "");
    WriteSfzInt(text, "transpose", v[kSfzTranspose], q[kSfzTranspose]);
    WriteSfzInt(text, "tune", v[kSfzTune], q[kSfzTune]);
    WriteSfzInt(text, "pitch_keytrack", v[kSfzPitchKeytrack], q[kSfzPitchKeytrack]);
    WriteSfzNote(text, "pitch_keycenter", v[kSfzPitchKeycenter], q[kSfzPitchKeycenter]);
    WriteSfzFloat(text, "rootkey", m_f[kSfzRootKey], p.m_f[kSfzRootKey]);
    WriteSfzNote(text, "lokey", v[kSfzLoKey], q[kSfzLoKey]);
    WriteSfzNote(text, "hikey", v[kSfzHiKey], q[kSfzHiKey]);
    WriteSfzNote(text, "sw_previous", m_swPrevious, p.m_swPrevious);
    WriteSfzInt(text, "lovel", v[kSfzLoVel], q[kSfzLoVel]);
    WriteSfzInt(text, "hivel", v[kSfzHiVel], q[kSfzHiVel]);
    WriteSfzFloat(text, "lobpm", m_f[kSfzLoBpm], p.m_f[kSfzLoBpm]);
    WriteSfzFloat(text, "hibpm", m_f[kSfzHiBpm], p.m_f[kSfzHiBpm]);
    WriteSfzInt(text, "offset", v[kSfzOffset], q[kSfzOffset]);
    WriteSfzInt(text, "end", v[kSfzEnd], q[kSfzEnd]);
    WriteSfzInt(text, "fadein", v[kSfzFadeIn], q[kSfzFadeIn]);
    WriteSfzInt(text, "fadeout", v[kSfzFadeOut], q[kSfzFadeOut]);
    WriteSfzEnum(text, "loop_mode", kSfzLoopModeNames, v[kSfzLoopMode], q[kSfzLoopMode]);
    if (v[kSfzLoopMode] == kSfzLoopContinuous || v[kSfzLoopMode] == kSfzLoopSustain)
    {
        WriteSfzEnum(text, "loop_type", kSfzLoopTypeNames, v[kSfzLoopType], q[kSfzLoopType]);
        WriteSfzInt(text, "loop_start", v[kSfzLoopStart], q[kSfzLoopStart]);
        WriteSfzInt(text, "loop_end", v[kSfzLoopEnd], q[kSfzLoopEnd]);
        WriteSfzEnum(text, "loop_crossfade_type", kSfzLoopCrossfadeTypeNames, v[kSfzLoopCrossfadeType],
                     q[kSfzLoopCrossfadeType]);
        if (v[kSfzLoopCrossfadeType] != 0)
            WriteSfzInt(text, "loop_crossfade_length", v[kSfzLoopCrossfadeLength], q[kSfzLoopCrossfadeLength]);
    }
    const int32_t parentDirection = m_parent && !m_parent->IsStreaming() ? m_parent->m_i[kSfzDirection] : 0;
    WriteSfzEnum(text, "direction", kSfzDirectionNames, v[kSfzDirection], parentDirection);
    WriteSfzEnum(text, "trigger", kSfzTriggerNames, v[kSfzTrigger], q[kSfzTrigger]);
    WriteSfzEnum(text, "quality", kSfzQualityNames, v[kSfzQuality], q[kSfzQuality]);
    WriteSfzEnum(text, "disk_streaming", kSfzDiskStreamingNames, v[kSfzDiskStreaming], q[kSfzDiskStreaming]);
    WriteSfzFloat(text, "volume", m_f[kSfzVolume], p.m_f[kSfzVolume]);
    WriteSfzFloat(text, "pan", m_f[kSfzPan], p.m_f[kSfzPan]);
    WriteSfzInt(text, "amp_veltrack", v[kSfzAmpVeltrack], q[kSfzAmpVeltrack]);
    WriteSfzInt(text, "amp_velcurve", v[kSfzAmpVelcurve], q[kSfzAmpVelcurve]);
    if (v[kSfzRoundRobinType] == 0 && m_level != kSfzLevelRegion)
        // A group's length is what turns its regions' turns on when they are prepared.
        WriteSfzInt(text, "seq_length", v[kSfzSeqLength], q[kSfzSeqLength]);
    if (v[kSfzRoundRobinType] != 0)
    {
        if (!m_parent || q[kSfzRoundRobinType] != v[kSfzRoundRobinType])
            WriteSfzEnum(text, "round_robin_type", kSfzRoundRobinTypeNames, v[kSfzRoundRobinType], -1);
        WriteSfzInt(text, "seq_length", v[kSfzSeqLength], q[kSfzSeqLength]);
        WriteSfzInt(text, "seq_position", v[kSfzSeqPosition], q[kSfzSeqPosition]);
    }
    if (v[kSfzPlaybackEngine] == 1)
    {
        if (!m_parent || q[kSfzPlaybackEngine] != 1)
            WriteSfzEnum(text, "playback_engine", kSfzPlaybackEngineNames, 1, -1);
        WriteSfzFloat(text, "slice_tempo", m_f[kSfzSliceTempo], p.m_f[kSfzSliceTempo]);
        WriteSfzEnum(text, "slice_sync", kSfzSliceSyncNames, v[kSfzSliceSync], q[kSfzSliceSync]);
        WriteSfzEnum(text, "slice_grid", kSfzSliceGridNames, v[kSfzSliceGrid], q[kSfzSliceGrid]);
        WriteSfzEnum(text, "slice_mode", kSfzSliceModeNames, v[kSfzSliceMode], q[kSfzSliceMode]);
        WriteSfzEnum(text, "slice_time_signature", kSfzTimeSignatureNames, v[kSfzSliceTimeSignature],
                     q[kSfzSliceTimeSignature]);
        if (!m_sliceMarkers.empty())
        {
            text->Append("slice_markers=");
            for (size_t i = 0; i < m_sliceMarkers.size(); ++i)
            {
                if (i)
                    text->Append(",");
                text->AppendInt(m_sliceMarkers[i]);
            }
            text->Append("\r\n");
        }
    }
}

// ---- Export -----------------------------------------------------------------------------------------

bool CSfzRegion::ExportSampleAsWav(const char* path, bool crop, bool halveRate, bool limitBits, bool writeLoop,
                                   bool writeSliceCues, bool writeInfo)
{
    if (!path || !path[0] || !m_sample || !m_sample->GetSamples())
        return false;
    const CSampleData& s = *m_sample;
    const int32_t frames = s.GetFrameCount();
    const int32_t channels = std::max(1, s.GetChannelCount());
    const int32_t factor = halveRate && s.GetSampleRate() > 48000 ? 2 : 1;
    const int32_t offset = std::clamp(m_i[kSfzOffset], 0, frames);
    const int32_t end = std::clamp(m_i[kSfzEnd], 0, frames);
    // A crop with nothing between "offset" and "end" has no frames to write.
    if (crop && end <= offset)
        return false;
    const int32_t sourceStart = crop ? offset : 0;
    const int32_t sourceFrames = crop ? end - offset : frames;
    const int32_t outFrames = sourceFrames / factor;
    const int32_t newOffset = crop ? 0 : m_i[kSfzOffset] / factor;
    const int32_t newEnd = crop ? outFrames : m_i[kSfzEnd] / factor;
    const bool isFloat = s.GetSampleFormat() == kSampleFormatFloat;
    int32_t bits = s.GetBitsPerSample();
    if (limitBits && bits > 24)
        bits = 24;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        bits = bits < 16 ? 16 : (bits < 24 ? 24 : 32);
    const bool writeFloat = isFloat && bits == 32;
    if (factor == 2 || crop)
    {
        const int32_t oldOffset = m_i[kSfzOffset], oldEnd = m_i[kSfzEnd];
        m_i[kSfzLoopStart] = MapClamped(m_i[kSfzLoopStart], oldOffset, oldEnd, newOffset, newEnd);
        m_i[kSfzLoopEnd] = MapClamped(m_i[kSfzLoopEnd], oldOffset, oldEnd, newOffset, newEnd);
        for (int32_t& marker : m_sliceMarkers)
            marker = MapClamped(marker, oldOffset, oldEnd, newOffset, newEnd);
        m_i[kSfzFadeIn] /= factor;
        m_i[kSfzFadeOut] /= factor;
        m_i[kSfzLoopCrossfadeLength] /= factor;
        m_i[kSfzOffset] = newOffset;
        m_i[kSfzEnd] = newEnd;
    }
    CWaveFile wave(s.GetSampleRate() / factor, bits, outFrames, channels, writeFloat ? 3 : 1);
    CWaveDataChunk* data = wave.GetDataChunk();
    float* out = data ? data->GetSamples() : nullptr;
    if (!out && outFrames > 0)
        return false;
    const float* in = s.GetSamples() + static_cast<size_t>(sourceStart) * static_cast<size_t>(channels);
    if (factor == 1)
        std::memcpy(out, in, sizeof(float) * static_cast<size_t>(outFrames) * static_cast<size_t>(channels));
    else if (channels <= 2)
    {
        CHalfRateDecimator decimator(2, 16);
        decimator.Process(in, out, outFrames * 2, channels);
    }
    else
        for (int32_t f = 0; f < outFrames; ++f)
            for (int32_t c = 0; c < channels; ++c)
                out[static_cast<size_t>(f) * channels + c] = in[static_cast<size_t>(2 * f) * channels + c];
    if (writeLoop)
    {
        const bool looped = m_i[kSfzLoopMode] == kSfzLoopContinuous || m_i[kSfzLoopMode] == kSfzLoopSustain;
        wave.SetLoop(m_i[kSfzPitchKeycenter], m_i[kSfzTune], looped ? m_i[kSfzLoopStart] : 0,
                     looped ? m_i[kSfzLoopEnd] : 0);
    }
    if (writeSliceCues && m_i[kSfzPlaybackEngine] == 1 && !m_sliceMarkers.empty())
    {
        // The slice markers become the cue points.
        CWaveCueChunk* cues = wave.AddCueChunk();
        for (int32_t marker : m_sliceMarkers)
            cues->AddCuePoint(static_cast<uint32_t>(std::max(marker, 0)));
    }
    if (writeInfo)
    {
        CWaveMetadataChunk* info = wave.AddMetadataChunk();
        info->SetText(MakeChunkId('I', 'C', 'M', 'T'), "Saved with Velmora 3");
        info->SetText(MakeChunkId('I', 'P', 'R', 'D'), "Velmora 3");
        info->SetText(MakeChunkId('I', 'C', 'O', 'P'), "Corvane Audio");
    }
    // Built whole in memory, then written beside the file and renamed over it: a full disk
    // never leaves a cut sample in place of the one the user had.
    CMyMemoryStream stream(65536);
    wave.Write(&stream, false, false);
    const uint8_t* bytes = stream.GetData();
    const int32_t size = stream.GetSize();
    if (!bytes || size < 12)
        return false;
    const uint32_t declared = uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 |
                              uint32_t(bytes[7]) << 24;
    if (int64_t(declared) + 8 != size)
        return false;
    return WriteWholeFile(path, bytes, size);
}
