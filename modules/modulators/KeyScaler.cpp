/*
 * Maps one modulation source, the key track by default, through a curve of up to 32 segments to a
 * new modulation value. The node turns its segment parameters into a 128-entry table whenever one
 * of them changes and publishes it by swapping between two buffers. The generator reads its input
 * once per block, scales it to 0-1 by the range of the source, and looks it up in the published
 * table. The table is therefore the only curve data the render side touches, and replacing it must
 * stay under the tree lock.
 */
#include "modules/modulators/KeyScaler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/DspTables.h"
#include "engine/VoiceModules.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "presettree/ChunkFactory.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterTable.h"

namespace
{
using K = CKeyScalerChunkInstance;
// Keys run from index 0 to L, which is index 21.
constexpr int kPointsOfEarlierNodes = 22;
// Highest level an earlier node's point may carry.
constexpr int32_t kEarlierLevelLimit = 16252;
constexpr int32_t kStraightCurve = 8192;
// "pbnd", read every block without a name lookup.
constexpr int kPitchBendSource = 1;

// "1l", "1i", "1f", "1s" ... "32s", in registration order.
const char* SegmentKey(int segment, int part)
{
    // Built once on first use and kept in static storage, so the returned pointers stay valid for
    // the whole run. Segments count from 0 here but from 1 in the key: segment 31, part 3 is
    // "32s". The letters stand for length, start level, end level and curve, in the order of
    // SSegment; neither index is checked.
    static char keys[K::kSegmentCount][4][4];
    static const bool built = [] {
        for (int i = 0; i < K::kSegmentCount; ++i)
            for (int k = 0; k < 4; ++k)
                std::snprintf(keys[i][k], sizeof(keys[i][k]), "%d%c", i + 1, "lifs"[k]);
        return true;
    }();
    (void)built;
    return keys[segment][part];
}

// The key of point i of an earlier node: "X0" ... "X9", "XA" ... "XL".
void PointKey(char axis, int i, char* out)
{
    out[0] = axis;
    out[1] = static_cast<char>(i < 10 ? '0' + i : 'A' + (i - 10));
    out[2] = 0;
}

// Lengths are measured in table widths, where 1.0 covers the 127 steps between the first and last
// entry. The levels are table values and the curve is a 0-1 position within the set of curve
// shapes.
struct SSegment
{
    float length, start, end, curve;
};

// Draws the curve of segments 0 .. count-1 into 128 entries.
void DrawCurve(const SSegment* segments, int count, float* table)
{
    // Segments of zero length are skipped here and below, because the reciprocal of the length is
    // needed. If no segment has a length, the table becomes a constant 1.
    int s = 0;
    while (s < count && segments[s].length == 0.0f)
        ++s;
    if (s >= count)
    {
        for (int j = 0; j < K::kTableSize; ++j)
            table[j] = 1.0f;
        return;
    }
    float c = segments[s].length;
    float d = 1.0f / c;
    // Position inside the current segment, not in the whole table; it starts again from the
    // remainder at each segment change.
    float sum = 0.0f;
    for (int j = 0; j < K::kTableSize; ++j)
    {
        const SSegment& g = segments[s];
        // The fraction of the segment in 18 bits: the upper 10 select a curve entry and the lower
        // 8 interpolate. With a length of 0.5, table entry 32 is about 0.504 into the segment,
        // which is curve entry 516. The clamp to 262143 keeps e + 1 at 1024 or less.
        const int32_t h = std::clamp(TruncToInt(d * sum * 262144.0f), 0, 262143);
        // At most 4095, so the pair of curves is at most 15 and 16, with the low 8 bits mixing
        // between them.
        const int32_t m = TruncToInt(std::clamp(g.curve, 0.0f, 1.0f) * 4095.0f);
        const float* A = ModulationCurveSet[m >> 8];
        const float* B = ModulationCurveSet[(m >> 8) + 1];
        const int32_t e = h >> 8;
        const float t = static_cast<float>(h & 255) / 256.0f;
        const float a = A[e] + (A[e + 1] - A[e]) * t;
        const float b = B[e] + (B[e + 1] - B[e]) * t;
        const float u = a * (g.end - g.start) + g.start;
        const float w = b * (g.end - g.start) + g.start;
        table[j] = u + (w - u) * static_cast<float>(m & 255) / 256.0f;
        sum += 1.0f / 127.0f;
        // A loop, because one table step can cross several short segments. The remainder is
        // carried over so that boundaries do not drift: with a length of 0.1, the 13th step
        // reaches about 0.1024 and the next segment starts at about 0.0024.
        while (sum >= c)
        {
            int next = s + 1;
            while (next < count && segments[next].length == 0.0f)
                ++next;
            if (next >= count)
            {
                // Past the last segment the curve keeps its last value.
                for (int k = j + 1; k < K::kTableSize; ++k)
                    table[k] = table[j];
                table[K::kTableSize - 1] = table[K::kTableSize - 2];
                return;
            }
            sum -= c;
            s = next;
            c = segments[s].length;
            d = 1.0f / c;
        }
    }
    // The last entry repeats the one before it on every path that draws segments, so the top step
    // of the curve is flat.
    table[K::kTableSize - 1] = table[K::kTableSize - 2];
}

constexpr SParameterRow<CParameter[4]> kSegmentCells[] = {
    CellRow<0, CParameter, 4>(0),
    CellRow<1, CParameter, 4>(1),
    CellRow<2, CParameter, 4>(2),
    CellRow<3, CParameter, 4>(3),
};
}  // namespace

// ---- Node -------------------------------------------------------------------------------------

CKeyScalerChunkInstance::CKeyScalerChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                 const char* key, const char* name, const char* shortName,
                                                 int layerIndex, int flags)
    : CModulationSourceChunkInstance(description, CT_KEY_SCALER, parent, key, name, shortName, layerIndex, flags,
                                     kBypass, -1, kBipolar, "Keyscalers")
{
    // Registration comes first, since the later steps set and read parameters. The closing Apply
    // then publishes the first real curve over the constant tables.
    RegisterParameters();
    m_nameIndex = kName;
    SetSpecialIndexes(-1, -1, kInterface);
    m_sr.SetSourceId("kytr");
    // The parameter holds the source number plus one, which leaves 0 to mean no source.
    m_sr.SetIntValue(FindFixedSourceNumber("kytr") + 1);
    for (float* table : m_tables)
        std::fill(table, table + kTableSize, 1.0f);
    Apply();
}

using Self = CKeyScalerChunkInstance;
// Row order has to match the position constants, because OnParameterChanged decides by index:
// everything from kLastSegment on redraws the curve. Each segment takes four consecutive
// positions.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBipolar, "bp"),
    Row<&Self::m_by>(kBypass, "by"),
    Row<&Self::m_sr>(kSource, "sr"),
    Row<&Self::m_name>(kName, "name"),
    Row<&Self::m_it>(kIt, "it"),
    Row<&Self::m_xq>(kXq, "xq"),
    Row<&Self::m_yq>(kYq, "yq"),
    Row<&Self::m_sg>(kSg, "sg"),
    Row<&Self::m_ns>(kLastSegment, "ns"),
    RepeatRow<&Self::m_segments, kSegmentCells, &SegmentKey>(kFirstSegment),
    Row<&Self::m_ui>(kInterface, "ui"),
};

void CKeyScalerChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

// Out-of-range arguments give the nearest valid cell instead of failing.
CParameter* CKeyScalerChunkInstance::GetSegment(int s, int part) const
{
    s = std::clamp(s, 0, kSegmentCount - 1);
    part = std::clamp(part, 0, 3);
    return const_cast<CParameter*>(&m_segments[s][part]);
}

void CKeyScalerChunkInstance::ResetToDefaults(bool apply)
{
    CModulationSourceChunkInstance::ResetToDefaults(apply);
    // The source parameter resolves its key when applied; a new scaler reads the key track.
    m_sr.SetSourceId("kytr");
    // Pending values are in 128ths of a step, hence the factor. The current value only follows
    // when apply is set, but the curve is redrawn either way.
    m_sr.SetPendingValue((FindFixedSourceNumber("kytr") + 1) * 128);
    if (apply)
        m_sr.SetIntValue(FindFixedSourceNumber("kytr") + 1);
    Apply();
}

// Draws into a local table first, so the tree lock is held only for the copy and the pointer swap.
void CKeyScalerChunkInstance::Apply()
{
    // Presets may hold any "ns": the segments are 1-32.
    const int count = std::clamp(m_ns.GetIntValue(), 0, kSegmentCount - 1) + 1;
    SSegment segments[kSegmentCount];
    for (int i = 0; i < count; ++i)
        segments[i] = {m_segments[i][0].GetScaledValue(), m_segments[i][1].GetScaledValue(),
                       m_segments[i][2].GetScaledValue(), m_segments[i][3].GetScaledValue()};
    float fresh[kTableSize];
    DrawCurve(segments, count, fresh);
    // Renders hold the tree lock for a whole block, so under it no voice is between its two
    // reads; the table not published is the one to overwrite.
    LockTree();
    const float* current = m_curve.load(std::memory_order_relaxed);
    float* spare = current == m_tables[0] ? m_tables[1] : m_tables[0];
    std::memcpy(spare, fresh, sizeof(fresh));
    // The release order makes the copied entries visible before the pointer to them.
    m_curve.store(spare, std::memory_order_release);
    UnlockTree();
}

void CKeyScalerChunkInstance::OnParameterChanged(int index, float oldValue, float newValue, bool notify)
{
    // Here the new curve is published before the base class handles the change, so whatever it
    // notifies already sees the new table.
    if (index >= kLastSegment)
    {
        Apply();
        CModulationSourceChunkInstance::OnParameterChanged(index, oldValue, newValue, notify);
        return;
    }
    CModulationSourceChunkInstance::OnParameterChanged(index, oldValue, newValue, notify);
    // The matrix counts how often each source is used, so it needs an update only when the source
    // really changed, and only after the base class has handled it.
    if (index == kSource && oldValue != newValue)
        if (CModMatrixChunkInstance* matrix = FindModMatrix(this))
            matrix->UpdateSourceUseCounts();
}

// Gives -1 when no source is chosen, and still answers true because a key scaler has an input
// setting in any case.
bool CKeyScalerChunkInstance::GetInputSource(int* number)
{
    if (number)
        *number = m_sr.GetIntValue() - 1;
    return true;
}

void CKeyScalerChunkInstance::UpgradeFromVersion(int version)
{
    if (version <= 70)
        ApplyLegacyInterfaceSize();
}

// The base class copy is tried first; when it declines, only a second-generation key scaler is
// converted. The conversion turns that node's list of points into segments and writes pending
// values alone, without redrawing the curve. Besides the points, only "bp" is taken over; the
// source is set to the key track.
bool CKeyScalerChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    if (CChunkInstance::CopyFrom(other))
        return true;
    if (other->GetChunkType() != CT_KEY_SCALER || other->GetMetadataGeneration() != kSecondGeneration)
        return false;
    // A key the old node lacks counts as 0.
    auto pending = [&](const char* key) -> int32_t {
        const CParameter* p = other->FindParameter(key);
        return p ? p->GetPendingValue() : 0;
    };
    // Point i of the old curve; points past the old node's last repeat it.
    auto point = [&](char axis, int i) -> int32_t {
        char key[3];
        PointKey(axis, std::min(i, kPointsOfEarlierNodes - 1), key);
        return std::clamp(pending(key), 0, kEarlierLevelLimit);
    };
    // The old count indexes our 32 segments: a stored count past them would write beyond.
    const int count = std::clamp((pending("NP") >> 7) - 1, 0, kSegmentCount - 1);
    m_ns.SetPendingValue(count * 128);
    m_by.SetPendingValue(0);
    m_bp.SetPendingValue(pending("bp"));
    m_sg.SetPendingValue(128);
    m_ui.SetPendingValue(128);
    m_sr.SetSourceId("kytr");
    m_sr.SetPendingValue((FindFixedSourceNumber("kytr") + 1) * 128);
    for (int i = 1; i <= count; ++i)
    {
        // The length is the distance between two points. Past the old node's last point both reads
        // return the same point, so the length becomes 0.
        m_segments[i - 1][0].SetPendingValue(point('X', i) - point('X', i - 1));
        m_segments[i - 1][1].SetPendingValue(point('Y', i - 1));
        m_segments[i - 1][2].SetPendingValue(point('Y', i));
        m_segments[i - 1][3].SetPendingValue(kStraightCurve);
    }
    // Unused segments rest at the final level, so one that is given a length later continues the
    // curve flat.
    const int32_t last = point('Y', count);
    for (int i = count; i < kSegmentCount; ++i)
    {
        m_segments[i][0].SetPendingValue(0);
        m_segments[i][1].SetPendingValue(last);
        m_segments[i][2].SetPendingValue(last);
        m_segments[i][3].SetPendingValue(kStraightCurve);
    }
    return true;
}

// ---- Generator --------------------------------------------------------------------------------

float ReadKeyScalerCurve(const float* table, float x)
{
    // Written as a negated comparison because every comparison with NaN is false, which sends NaN
    // to 0 as well.
    if (!(x > 0.0f))
        x = 0.0f;  // also NaN
    // Scales to 0-16256, where the upper bits are the entry and the low 7 the fraction. An input
    // of 0.5 gives 8128, which is halfway between entries 63 and 64. Entry 127 is returned
    // directly, since there is no entry 128 to interpolate towards.
    const int32_t a = TruncToInt(std::min(x, 1.0f) * static_cast<float>(kParameterFullScale));
    const int32_t i = a >> 7;
    if (i >= CKeyScalerChunkInstance::kTableSize - 1)
        return table[CKeyScalerChunkInstance::kTableSize - 1];
    return table[i] + (table[i + 1] - table[i]) * static_cast<float>(a & 127) / 128.0f;
}

// Fixed sources carry no range of their own, so the bipolar ones are listed here; a source missing
// from the list is scaled as 0 to 1.
void GetFixedSourceRange(int number, float* low, float* high)
{
    const bool bipolar = number == kPitchBendSource ||
                         number == CComplexMidiSynth::kSourceBipolarRandom ||
                         number == CComplexMidiSynth::kSourceBipolarRandom2;
    *low = bipolar ? -1.0f : 0.0f;
    *high = 1.0f;
}

CKeyScaler::CKeyScaler(CKeyScalerChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                       IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CMIDISynth(node, sampleRate, engine, context, layer, voice, 0),
      CModulationSource(node ? node->GetName(true) : "", "Keyscalers", 0.0f, 1.0f,
                        node ? node->GetSourceIndex() : kFirstModuleSourceNumber, 0.0f, this),
      m_scalerNode(node)
{
    m_noteState = m_previousNoteState = m_stateBeforeNoteOn = kNoteIdle;
    // Points the module's output at the modulation value itself, so setting the value also sets
    // the output.
    m_output = GetValuePointer();
    SetPositionPointer(&m_inputPosition);
    m_renderReplace = Render;
    m_renderAdd = Render;
}

void CKeyScaler::Render(CMIDISynth* module) { static_cast<CKeyScaler*>(module)->RenderBlock(); }

// Fixed sources come from the shared value table, higher numbers from other generators. A voice
// looks only among its own generators, and the layer's are used only when there is no voice. The
// value is whatever the source last computed, so one that renders later supplies the previous
// block's value. On false, none of the outputs has been written.
bool CKeyScaler::ReadInput(int s, float* value, float* low, float* high) const
{
    if (s < 0 || s >= SModulationValues::kCount)
        return false;
    if (s < kFirstModuleSourceNumber)
    {
        if (!m_modulationValues)
            return false;
        *value = *m_modulationValues->values[s];
        GetFixedSourceRange(s, low, high);
        return true;
    }
    const int k = s - kFirstModuleSourceNumber;
    const CModulationSource* source = nullptr;
    if (m_voice)
        source = k < m_voice->GetGeneratorCount() ? m_voice->GetGeneratorSource(k) : nullptr;
    else if (m_layer)
        source = m_layer->GetLayerGenerator(k);
    if (!source)
        return false;
    *value = source->GetValue();
    source->GetRange(low, high);
    return true;
}

void CKeyScaler::RenderBlock()
{
    // Undoes the plus one of the parameter; no source becomes -1, which ReadInput rejects.
    const int s = m_scalerNode->GetPlain(K::kSource)->GetIntValue() - 1;
    float v = 0.0f, lo = 0.0f, hi = 1.0f;
    if (!ReadInput(s, &v, &lo, &hi))
    {
        v = 0.0f;
        lo = 0.0f;
        hi = 1.0f;
    }
    // An empty range or a NaN input reads the start of the curve.
    float x = (v - lo) / (hi - lo);
    if (!std::isfinite(x))
        x = 0.0f;
    // Stored before any clamping, so it can lie outside 0-1 when the input exceeds its range; only
    // the table lookup limits it.
    m_inputPosition = x;
    const bool bipolar = m_scalerNode->GetPlain(K::kBipolar)->IsOn();
    // When bypassed, the input passes through as it came, neither scaled to 0-1 nor mapped to
    // bipolar.
    float value = v;
    if (!m_scalerNode->GetPlain(K::kBypass)->IsOn())
    {
        value = ReadKeyScalerCurve(m_scalerNode->GetCurveTable(), x);
        if (bipolar)
            value = 2.0f * value - 1.0f;
    }
    SetOwnValue(value);
    m_display[0] = 1.0f;
    m_display[1] = 1.0f;
    HoldPeak();
}

void CKeyScaler::GetRange(float* minimum, float* maximum) const
{
    // Taken from the switch at each call, so a change of polarity shows at once to whoever scales
    // by this range.
    if (minimum)
        *minimum = m_scalerNode->GetPlain(K::kBipolar)->IsOn() ? -1.0f : 0.0f;
    if (maximum)
        *maximum = 1.0f;
}

CKeyScaler* CreateKeyScaler(CChunkInstance* node, IRenderContext* context, CMidiLayer* layer,
                            CComplexMidiSynth* voice)
{
    // The cast also yields null for a null node, so both cases return without building anything.
    // Otherwise the caller receives a newly allocated generator.
    auto* scaler = dynamic_cast<CKeyScalerChunkInstance*>(node);
    if (!scaler)
        return nullptr;
    const int rate = context ? context->GetInternalSampleRate() : 44100;
    return new CKeyScaler(scaler, rate, context ? context->GetEngine() : nullptr, context, layer, voice);
}

namespace
{
// The creator table needs a CModulationSource pointer. That is not the first base of CKeyScaler,
// so the conversion on return adjusts the address, which casting the function pointer would not
// do.
CModulationSource* MakeKeyScalerGenerator(CChunkInstance* node, IRenderContext* context, CMidiLayer* layer,
                                          CComplexMidiSynth* voice)
{
    return CreateKeyScaler(node, context, layer, voice);
}

CChunkInstance* MakeKeyScalerNode(CParameterChunk* d, CContainerChunkInstance* parent, const char* key,
                                  const char* name, const char* shortName, int layerIndex, int extra, const float*)
{
    return new CKeyScalerChunkInstance(d, parent, key, name, shortName, layerIndex, extra);
}
}  // namespace

// The chunk type needs both entries: one builds the node in the preset tree, the other the
// generator that plays it.
void RegisterKeyScalerCreators()
{
    SetChunkInstanceCreator(CT_KEY_SCALER, MakeKeyScalerNode);
    SetVoiceSourceCreator(CT_KEY_SCALER, MakeKeyScalerGenerator);
}
