/*
 * Shapes a stereo interleaved voice signal with one of twelve waveshapes, mixes it with the dry
 * signal and optionally removes DC with a one-pole high-pass. For each block, Render asks
 * PrepareBlock to turn the node's modulated parameters into start values and per-frame steps,
 * picks a loop instantiated for the shape, the output mode and the filter, then stores the filter
 * memories again. The last targets stay in m_previous, so each block's ramps begin where the
 * previous block's ended. NoteOn decides whether a new note continues those ramps and memories or
 * starts afresh. PrepareBlock and RendererFor must accept the same type numbers, because Render
 * calls the chosen loop without a null check.
 */
#include "modules/filters/Waveshaper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/DspTables.h"
#include "dsp/WaveshaperFormulas.h"
#include "engine/MidiLayer.h"
#include "engine/RenderContext.h"
#include "modules/filters/WaveshaperChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ParameterKinds.h"

namespace
{
// Each array holds 128 step values followed by 128 slopes, so a lookup needs no second
// neighbouring value to interpolate.
struct SBuiltTables
{
    float driveGain[256];
    float quantiser[256];
    SBuiltTables()
    {
        // Drive gain: 0.25 at steps 0 and 1, then 0.25 * 16^((k - 1) / 126) up to 4 at step 127.
        for (int k = 0; k < 128; ++k)
            driveGain[k] = k <= 1 ? 0.25f : static_cast<float>(0.25 * std::pow(16.0, (k - 1) / 126.0));
        driveGain[128] = 0.25f / 128.0f;
        for (int k = 1; k < 126; ++k)
            driveGain[128 + k] = (driveGain[k + 2] - driveGain[k + 1]) / 128.0f;
        driveGain[128 + 126] = driveGain[128 + 127] = 0.0f;
        // Quantiser steps: 4096 at step 0 down to 2 at step 127.
        for (int k = 0; k < 128; ++k)
            quantiser[k] = static_cast<float>(std::pow(2.0, 12.0 * std::pow(1.0 / 12.0, k / 127.0)));
        // The slope is the difference to the next step divided by 128, so a slope times a fraction
        // counted in 128ths gives the offset from step k.
        for (int k = 0; k < 127; ++k)
            quantiser[128 + k] = (quantiser[k + 1] - quantiser[k]) / 128.0f;
        // Step 127 has no successor, so its slope is zero and the value stays at 2.
        quantiser[255] = 0.0f;
    }
};

// The static local is built on the first call and shared by all instances; later calls only return
// it.
const SBuiltTables& Tables()
{
    static const SBuiltTables tables;
    return tables;
}

// ---- Shape policies: y for the biased input x' with the frame's ramped values ----

struct STableSaturation  // types 0, 1
{
    static float Shape(const SWaveshaperBlock& b, float x, float, float s, float)
    {
        const float t = ReadPreDivided<SPreDividedWeights4095>(b.table, ShaperTablePosition(b.k * x));
        return b.normal * ShapeAsymmetryFactor(x, s) * t;
    }
};
struct SKneeShape  // type 2
{
    static float Shape(const SWaveshaperBlock& b, float x, float, float s, float)
    {
        const float u = b.c * x;
        return ShapeKnee(u, b.knee, b.e, ShapeAsymmetryFactor(u, s));
    }
};
struct SOffsetClipShape  // type 3
{
    static float Shape(const SWaveshaperBlock& b, float x, float, float s, float)
    {
        return ShapeOffsetClip(x, b.drive, ShapeAsymmetryFactor(x, s));
    }
};
// The asymmetry factor is taken at the driven value u, not at x, so the gain ramp affects both
// factors of the product.
struct SFoldShape  // types 4, 5
{
    static float Shape(const SWaveshaperBlock& b, float x, float g, float s, float)
    {
        const float u = g * x;
        return ShapeAsymmetryFactor(u, s) * ShapeFoldTable(b.table, u);
    }
};
struct STriangleShape  // type 6
{
    static float Shape(const SWaveshaperBlock&, float x, float g, float s, float)
    {
        const float u = g * x;
        return ShapeTriangleFold(u, ShapeAsymmetryFactor(u, s));
    }
};
struct SFullRectifyShape  // type 7
{
    static float Shape(const SWaveshaperBlock&, float x, float g, float s, float) { return ShapeFullRectify(g * x, s); }
};
struct SHalfRectifyShape  // type 8
{
    static float Shape(const SWaveshaperBlock&, float x, float g, float s, float) { return ShapeHalfRectify(g * x, s); }
};
struct SSoftClipShape  // type 9
{
    static float Shape(const SWaveshaperBlock&, float x, float g, float s, float) { return ShapeSoftClip(g * x, s); }
};
// The gain slot carries the ramped step count q, and the reciprocal slot its separately ramped
// inverse, which spares a division per sample.
struct SQuantiseShape  // type 10
{
    static float Shape(const SWaveshaperBlock&, float x, float q, float s, float reciprocal)
    {
        return ShapeQuantise(x, ShapeAsymmetryFactor(x, s), q, reciprocal);
    }
};
struct SCustomShape  // type 11: x is already scaled and biased
{
    static float Shape(const SWaveshaperBlock& b, float x, float g, float, float)
    {
        return ReadCurveTable<SPreDividedWeights4095>(b.table, g * x);
    }
};

// Decides in the render loop whether the input is multiplied by inputScale and whether the dry
// path takes the scaled, biased input or the raw one. Only the custom curve sets it, and only its
// case in PrepareBlock fills inputScale.
template <class Shape>
constexpr bool kScalesInput = false;
template <>
constexpr bool kScalesInput<SCustomShape> = true;

using BlockRenderer = void (*)(SWaveshaperBlock&);

// Add and HighPass are template arguments so that their branches are settled at compile time,
// outside the sample loop. An unknown type gives null; PrepareBlock returns false for the same
// types, which keeps Render from calling it.
template <bool Add, bool HighPass>
BlockRenderer RendererFor(int type)
{
    switch (type)
    {
    case 0:
    case 1: return RenderWaveshaperBlock<STableSaturation, Add, HighPass>;
    case 2: return RenderWaveshaperBlock<SKneeShape, Add, HighPass>;
    case 3: return RenderWaveshaperBlock<SOffsetClipShape, Add, HighPass>;
    case 4:
    case 5: return RenderWaveshaperBlock<SFoldShape, Add, HighPass>;
    case 6: return RenderWaveshaperBlock<STriangleShape, Add, HighPass>;
    case 7: return RenderWaveshaperBlock<SFullRectifyShape, Add, HighPass>;
    case 8: return RenderWaveshaperBlock<SHalfRectifyShape, Add, HighPass>;
    case 9: return RenderWaveshaperBlock<SSoftClipShape, Add, HighPass>;
    case 10: return RenderWaveshaperBlock<SQuantiseShape, Add, HighPass>;
    case 11: return RenderWaveshaperBlock<SCustomShape, Add, HighPass>;
    default: return nullptr;
    }
}
}  // namespace

// Every ramp is computed as start plus i times step, so rounding does not build up over the block.
// The last frame lies one step short of the target, and the next block starts on it: from 0 to 1
// over 4 frames gives 0, 0.25, 0.5, 0.75.
template <class Shape, bool Add, bool HighPass>
void RenderWaveshaperBlock(SWaveshaperBlock& b)
{
    const float* in = b.in;
    float* out = b.out;
    float m0 = b.memory[0], m1 = b.memory[1];
    for (int i = 0; i < b.frames; ++i)
    {
        const float fi = static_cast<float>(i);
        const float wet = b.wet + fi * b.wetStep;
        const float dry = b.dry + fi * b.dryStep;
        const float bias = b.bias + fi * b.biasStep;
        const float s = b.asymmetry + fi * b.asymmetryStep;
        const float g = b.gain + fi * b.gainStep;
        const float rq = b.reciprocal + fi * b.reciprocalStep;
        for (int c = 0; c < 2; ++c)
        {
            const float x = in[2 * i + c];
            const float xb = kScalesInput<Shape> ? b.inputScale * x + bias : x + bias;
            const float y = Shape::Shape(b, xb, g, s, rq);
            float h = y;
            if (HighPass)
            {
                float& m = c == 0 ? m0 : m1;
                // One memory per channel serves both the feedback and the difference. For a
                // constant y, w settles at y / (1 - r) when r is between 0 and 1, so w and m
                // become equal and h falls to 0. m must be overwritten only after h has used its
                // old value.
                const float w = y + b.r * m;
                h = b.g0 * w - b.g0 * m;
                m = w;
            }
            // The high-pass acts on the shaped part alone; the dry part is added after it. With
            // the custom curve the dry part includes the input scale and the bias.
            const float value = wet * h + dry * (kScalesInput<Shape> ? xb : x);
            if (Add)
                out[2 * i + c] += value;
            else
                out[2 * i + c] = value;
        }
    }
    b.memory[0] = m0;
    b.memory[1] = m1;
}

const float* GetWaveshaperDriveGainTable() { return Tables().driveGain; }
const float* GetWaveshaperQuantiserTable() { return Tables().quantiser; }

CWaveshaper::CWaveshaper(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                         IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CMIDISynth(node, sampleRate, engine, context, layer, voice, 0),
      m_shaperNode(dynamic_cast<CWaveshaperChunkInstance*>(node))
{
    // Builds the tables while the module is being constructed, so the pow calls do not fall into
    // the first rendered block.
    Tables();
    DisconnectInputs();
    // A negative cell means that there is no previous value; the first ramp then starts at its
    // target.
    std::fill(std::begin(m_previous), std::end(m_previous), -1.0f);
    m_peakCounter = 0;
    // The window is 0.05 seconds in frames, for example 2400 at 48000 Hz.
    m_peakWindow = static_cast<int32_t>(static_cast<float>(m_sampleRate) * 0.05f);
    m_renderReplace = RenderReplace;
    m_renderAdd = RenderAdd;
}

CWaveshaper::~CWaveshaper() = default;

bool CWaveshaper::IsLegacyLayer() const
{
    return m_layer && m_layer->GetSettings().generation == 1;
}

// The generation is latched in m_legacy for the adding path of the custom curve, while the
// replacing path asks the layer again for each block.
void CWaveshaper::NoteOn(int16_t note, int16_t velocity)
{
    const bool legacy = IsLegacyLayer();
    CMIDISynth::NoteOn(note, velocity);
    m_highPassLatch = m_shaperNode && m_shaperNode->GetHighPassParameter()->IsOn() ? 1 : 0;
    m_legacy = legacy ? 1 : 0;
    m_peakCounter = 0;
    m_peakWindow = static_cast<int32_t>(static_cast<float>(m_sampleRate) * 0.05f);
    if (m_shaperNode)
        m_shaperNode->SetInputRange(0.0f, 0.0f);
    const int legato = m_layer ? m_layer->GetSettings().legato : 0;
    // Without legato, or from an idle voice, bias, drive, reciprocal and asymmetry jump to their
    // new targets and the filter starts from silence. Wet and dry are left out, so they still
    // glide from their last levels. A legato note on a sounding voice keeps everything.
    if (legato == 0 || m_stateBeforeNoteOn == kNoteIdle)
    {
        m_previous[kBias] = m_previous[kDrive] = m_previous[kReciprocal] = m_previous[kAsymmetry] = -1.0f;
        m_memory[0] = m_memory[1] = 0.0f;
    }
    m_renderReplace = RenderReplace;
    m_renderAdd = RenderAdd;
}

void CWaveshaper::RenderReplace(CMIDISynth* module) { static_cast<CWaveshaper*>(module)->Render(false); }
void CWaveshaper::RenderAdd(CMIDISynth* module) { static_cast<CWaveshaper*>(module)->Render(true); }

// Fills b for one block and returns false for an unknown type. It moves the stored ramp targets
// on, so it must run once per block, and it needs m_blockSize above zero for the division.
// Type-specific fields such as table, knee or inputScale are set only in the cases whose shapes
// read them.
bool CWaveshaper::PrepareBlock(SWaveshaperBlock& b, bool add, int& type)
{
    CWaveshaperChunkInstance* node = m_shaperNode;
    const int n = m_blockSize;
    const float inv = 1.0f / static_cast<float>(n);
    static const SModulationValues none;
    const SourceValueTable sources = m_modulationValues ? m_modulationValues->values : none.values;

    const float d = node->GetDriveParameter()->GetModulatedValue(sources);
    const float biasTarget = 0.25f * node->GetBiasParameter()->GetModulatedValue(sources);
    const float sTarget = node->GetAsymmetryParameter()->GetModulatedValue(sources);
    const float a = node->GetAmountParameter()->GetModulatedValue(sources);
    const float v = node->GetLevelParameter()->GetModulatedValue(sources);
    // Amount splits the level between the two paths, so W + D equals v: a = 0.25 and v = 0.8 give
    // 0.2 wet and 0.6 dry.
    const float W = a * v;
    const float D = (1.0f - a) * v;
    type = node->GetTypeParameter()->GetIntValue();

    // Going from a stored 0.2 to 0.6 over 64 frames gives start 0.2 and step 0.00625. The cell
    // takes the target at once, before the block is rendered.
    auto ramp = [&](int cell, float target, float& start, float& step) {
        start = m_previous[cell] < 0.0f ? target : m_previous[cell];
        step = (target - start) * inv;
        m_previous[cell] = target;
    };
    ramp(kWet, W, b.wet, b.wetStep);
    ramp(kDry, D, b.dry, b.dryStep);
    ramp(kBias, biasTarget, b.bias, b.biasStep);
    ramp(kAsymmetry, sTarget, b.asymmetry, b.asymmetryStep);

    const bool hp = node->GetHighPassParameter()->IsOn();
    // Switching the high-pass clears both memories, so the filter does not resume from an old
    // state. This must come before the memories are copied into b.
    if ((hp ? 1 : 0) != m_highPassLatch)
    {
        m_highPassLatch = hp ? 1 : 0;
        m_memory[0] = m_memory[1] = 0.0f;
    }
    b.g0 = 1.0f;
    b.r = 0.0f;
    b.highPass = hp;
    if (hp && m_context)
        m_context->GetDcBlockerCoefficients(&b.g0, &b.r);
    b.memory[0] = m_memory[0];
    b.memory[1] = m_memory[1];
    b.gain = 1.0f;
    b.gainStep = 0.0f;
    b.reciprocal = 1.0f;
    b.reciprocalStep = 0.0f;

    auto rampDrive = [&](float G) { ramp(kDrive, G, b.gain, b.gainStep); };
    switch (type)
    {
    case 0:
    case 1:
        b.table = ShaperTables[type];
        // k runs from 0.25 at d = 0 to 10 at d = 1. Dividing by the table's value at k brings an
        // input of 1 back to about 1 before the asymmetry factor.
        b.k = (39.0f * d + 1.0f) / 4.0f;
        b.normal = 1.0f / ReadPreDivided<SPreDividedWeights4096>(b.table, ShaperTablePosition(b.k));
        break;
    case 2:
    {
        b.c = d + 1.0f;
        b.knee = d / 4.0f;
        b.e = 1.0f / (39.0f * d + 1.0f);
        // The inner term is the height at u = c of a line with slope 1 up to the knee and slope e
        // beyond it. At d = 0 the scale is 1; at d = 1, c = 2, knee = 0.25 and e = 0.025 give 1 /
        // 0.5875, about 1.7. Start and step are both scaled, while m_previous keeps the unscaled
        // wet target.
        const float scale = 1.0f / (((b.c - b.knee) * b.e + b.knee) * b.c);
        b.wet *= scale;
        b.wetStep *= scale;
        break;
    }
    case 3:
    {
        b.drive = d;
        const float scale = 1.0f / (1.0f + d);
        b.wet *= scale;
        b.wetStep *= scale;
        break;
    }
    case 4:
    case 5:
        b.table = ShaperTables[type == 4 ? 3 : 4];
        rampDrive(31.0f * d + 1.0f);
        break;
    case 6: rampDrive(31.0f * d + 1.0f); break;
    case 7:
    case 8:
    case 9: rampDrive(9.0f * d + 1.0f); break;
    case 10:
    {
        const float q = node->GetDriveParameter()->GetModulatedTableValue(sources, Tables().quantiser);
        rampDrive(q);
        // The inverse has its own linear ramp, so it matches 1 / q at the block's ends but not
        // between them: from q = 4 to 2, halfway q is 3 and the reciprocal 0.375.
        ramp(kReciprocal, 1.0f / q, b.reciprocal, b.reciprocalStep);
        break;
    }
    case 11:
    {
        b.table = node->GetCustomCurve();
        bool legacy = false;
        float G = 0.0f;
        b.inputScale = 1.0f;
        float wetScale = 1.0f;
        if (!add)
        {
            legacy = IsLegacyLayer();
            G = node->GetDriveParameter()->GetModulatedTableValue(sources,
                                                                  legacy ? ExpOneToHundredCurve : Tables().driveGain);
            // A legacy layer lowers the input before the bias is added and raises the wet level by
            // 10 in return. Only the first module connected to the input decides whether the
            // smaller ladder scale applies.
            if (legacy)
            {
                b.inputScale = 0.1f;
                if (const CModulePortParameter* port = node->GetInputPort(0))
                {
                    const std::vector<CSynthModule*>& modules = port->GetConnectedModules();
                    if (!modules.empty() && modules.front() && modules.front()->GetNode())
                    {
                        const int t = modules.front()->GetNode()->GetChunkType();
                        if (t == CT_LADDER_FILTER || t == CT_DIODE_LADDER_FILTER)
                            b.inputScale = 0.025f;
                    }
                }
                wetScale = 10.0f;
            }
        }
        else
        {
            legacy = m_legacy != 0;
            G = node->GetDriveParameter()->GetModulatedTableValue(sources,
                                                                  legacy ? ExpOneToHundredCurve : Tables().driveGain);
            if (legacy)
            {
                // Here the factor 0.1 sits in the gain instead of the input scale. With zero bias
                // the curve is read at the same place as with an input scale of 0.1: x = 1 and G =
                // 5 give 0.5 either way.
                G *= 0.1f;
                wetScale = 10.0f;
            }
        }
        rampDrive(G);
        b.wet *= wetScale;
        b.wetStep *= wetScale;
        break;
    }
    default: return false;
    }
    return true;
}

// Keeps a running input range on the node. Both limits start at 0, so the range includes zero, and
// a block with collect false adds nothing but still advances the window. When the counter passes
// the window, this block's range replaces the old one: with 2400 frames and blocks of 64, that
// happens at the 38th block, leaving 32 in the counter.
void CWaveshaper::TrackInputRange(const float* in, int n, bool collect)
{
    float lo = 0.0f, hi = 0.0f;
    if (collect)
        for (int i = 0; i < 2 * n; ++i)
        {
            lo = std::min(lo, in[i]);
            hi = std::max(hi, in[i]);
        }
    float nodeLo = m_shaperNode->GetInputMinimum();
    float nodeHi = m_shaperNode->GetInputMaximum();
    nodeHi = std::max(nodeHi, hi);
    nodeLo = std::min(nodeLo, lo);
    m_peakCounter += n;
    if (m_peakCounter > m_peakWindow)
    {
        m_peakCounter -= m_peakWindow;
        nodeLo = lo;
        nodeHi = hi;
    }
    m_shaperNode->SetInputRange(nodeLo, nodeHi);
}

void CWaveshaper::Render(bool add)
{
    const int n = m_blockSize;
    float* out = m_output;
    if (!out || n <= 0 || !m_shaperNode)
        return;
    const CParameter* bp = m_shaperNode->GetEnableParameter();
    // When this parameter is on, the input passes through unshaped. PrepareBlock is not called, so
    // ramps and filter memories stay as they were until shaping resumes.
    if (bp && bp->IsOn())
    {
        if (add)
        {
            // Pass-through is suppressed when nothing feeds the input.
            const float* in = m_inputs[0];
            if (!in)
                return;
            for (int i = 0; i < 2 * n; ++i)
                out[i] += in[i];
            return;
        }
        const float* in = GetInputBuffer(0);
        if (!in)
        {
            std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(n));
            return;
        }
        std::memcpy(out, in, sizeof(float) * 2 * static_cast<size_t>(n));
        TrackInputRange(in, n, true);
        return;
    }
    const float* in = GetInputBuffer(0);
    SWaveshaperBlock b;
    int type = 0;
    // Runs before the input is checked, so the ramps and the high-pass latch keep up with the
    // parameters even while nothing is connected.
    const bool valid = PrepareBlock(b, add, type);
    if (!in || !valid)
    {
        // A type outside the list renders silence rather than replaying the last block.
        if (!add)
            std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(n));
        return;
    }
    b.in = in;
    b.out = out;
    b.frames = n;
    // Without the high-pass the shaped signal passes as it is and the memories rest at 0.
    BlockRenderer render = add ? (b.highPass ? RendererFor<true, true>(type) : RendererFor<true, false>(type))
                               : (b.highPass ? RendererFor<false, true>(type) : RendererFor<false, false>(type));
    render(b);
    StoreMemories(b);
    // Only the table saturation types measure the input; for the others the stored range falls to
    // zero once the window has passed. Adding renders leave the range alone.
    if (!add)
        TrackInputRange(in, n, type == 0 || type == 1);
}

// Refuses a node of another class by returning null, so a module made here has a non-null
// m_shaperNode. The new object is returned as a raw pointer and no reference to it is kept here.
CMIDISynth* CreateWaveshaperModule(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                   IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
{
    if (!dynamic_cast<CWaveshaperChunkInstance*>(node))
        return nullptr;
    return new CWaveshaper(node, sampleRate, engine, context, layer, voice);
}
