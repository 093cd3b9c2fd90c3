/*
 * Combines two stereo blocks frame by frame into one, by sum, product or comparison, for one
 * voice. A note-on installs the write and add callbacks, and both lead into Render. There the
 * node's modulated parameters are read once per block and turned into linear ramps, which go with
 * the buffers into a block description. RenderOperatorBlock then picks the loop built for that
 * operation and output mode. The ramp ends kept in m_previous join one block to the next, so the
 * block length has to be set before rendering.
 */
#include "modules/oscillators/Operator.h"

#include <cstring>

#include "engine/RenderContext.h"
#include "modules/oscillators/OperatorChunkInstance.h"
#include "presettree/ModulateableParameter.h"

namespace
{
struct SSum
{
    static float Apply(float a, float b) { return a + b; }
};
struct SProduct
{
    static float Apply(float a, float b) { return a * b; }
};
struct SGreater
{
    static float Apply(float a, float b) { return a > b ? 1.0f : 0.0f; }
};
struct SLess
{
    static float Apply(float a, float b) { return a < b ? 1.0f : 0.0f; }
};

// The operation and the output mode are template arguments, so the sample loop holds no branch on
// either.
template <class Op, bool Add>
void RenderLoop(const SOperatorBlock& b)
{
    const float* x1 = b.in1;
    const float* x2 = b.in2;
    float* out = b.out;
    float o1 = b.offset1, s1 = b.scale1, o2 = b.offset2, s2 = b.scale2;
    const float d1 = b.offset1Step, e1 = b.scale1Step, d2 = b.offset2Step, e2 = b.scale2Step;
    // The count is rounded down to groups of four: 10 frames give 2 passes and 8 rendered frames.
    const int passes = b.frames / 4;
    for (int p = 0; p < passes; ++p)
    {
        for (int k = 0; k < 4; ++k)
        {
            for (int c = 0; c < 2; ++c)
            {
                const float a = s1 * x1[c] + o1;
                const float v = s2 * x2[c] + o2;
                const float r = Op::Apply(a, v);
                if constexpr (Add)
                    out[c] += r;
                else
                    out[c] = r;
            }
            x1 += 2;
            x2 += 2;
            out += 2;
            // The ramps move after both channels, so left and right share one value. A ramp from 0
            // to 1 over 4 frames gives 0, 0.25, 0.5 and 0.75; the next block starts at 1.
            o1 += d1;
            s1 += e1;
            o2 += d2;
            s2 += e2;
        }
    }
}

template <class Op>
void RenderOp(const SOperatorBlock& b, bool add)
{
    add ? RenderLoop<Op, true>(b) : RenderLoop<Op, false>(b);
}
}  // namespace

// The pointers are not checked here, so the caller must pass valid buffers.
bool RenderOperatorBlock(const SOperatorBlock& b, int op, bool add)
{
    switch (op)
    {
    case 0:
        RenderOp<SSum>(b, add);
        return true;
    case 1:
        RenderOp<SProduct>(b, add);
        return true;
    case 2:
        RenderOp<SGreater>(b, add);
        return true;
    case 3:
        RenderOp<SLess>(b, add);
        return true;
    default:
        return false;
    }
}

COperator::COperator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                     CMidiLayer* layer, CComplexMidiSynth* voice)
    : CMIDISynth(node, sampleRate, engine, context, layer, voice, 0),
      m_operatorNode(dynamic_cast<COperatorChunkInstance*>(node))
{
    DisconnectInputs();
}

COperator::~COperator() = default;

void COperator::NoteOn(int16_t note, int16_t velocity)
{
    CMIDISynth::NoteOn(note, velocity);
    // The -1 marks make the next block start its ramps at their targets. Without retrigger they go
    // on from the values of the previous note.
    if (m_retrigger)
        for (float& v : m_previous)
            v = -1.0f;
    m_renderReplace = RenderWrite;
    m_renderAdd = RenderAdd;
}

// The callback pointers take a plain function, so the object comes in as the argument. The cast
// holds because NoteOn installs these on a COperator itself.
void COperator::RenderWrite(CMIDISynth* module) { static_cast<COperator*>(module)->Render(false); }

void COperator::RenderAdd(CMIDISynth* module) { static_cast<COperator*>(module)->Render(true); }

const float* COperator::InputBlock(int index)
{
    const float* in = m_inputs[index];
    if (in && in == m_output)
        return m_context ? m_context->GetDenormalNoiseBlock() : nullptr;
    return GetInputBuffer(index);
}

void COperator::Render(bool add)
{
    COperatorChunkInstance* node = m_operatorNode;
    if (!node || !m_output)
        return;
    const int op = node->GetTypeParameter()->GetIntValue();
    // A voice without modulation values reads this shared default table, so the parameters below
    // get a table either way.
    static const SModulationValues none;
    const SourceValueTable sources = m_modulationValues ? m_modulationValues->values : none.values;
    float target[kRamps];
    target[kOffset1] = node->GetOffset1Parameter()->GetModulatedValue(sources);
    target[kScale1] = node->GetScale1Parameter()->GetModulatedValue(sources);
    target[kOffset2] = node->GetOffset2Parameter()->GetModulatedValue(sources);
    target[kScale2] = node->GetScale2Parameter()->GetModulatedValue(sources);
    float start[kRamps], step[kRamps];
    for (int i = 0; i < kRamps; ++i)
    {
        // With a previous 0.2, a target of 0.6 and 4 frames the step is 0.1. A negative previous
        // value counts as unset and gives a step of 0.
        start[i] = m_previous[i] >= 0.0f ? m_previous[i] : target[i];
        step[i] = (target[i] - start[i]) * m_reciprocalBlockSize;
        // The target itself is stored, not the summed steps, so rounding does not build up over
        // blocks.
        m_previous[i] = target[i];
    }

    SOperatorBlock b;
    b.in1 = InputBlock(0);
    b.in2 = InputBlock(1);
    b.out = m_output;
    b.frames = m_blockSize;
    b.offset1 = start[kOffset1];
    b.offset1Step = step[kOffset1];
    b.scale1 = start[kScale1];
    b.scale1Step = step[kScale1];
    b.offset2 = start[kOffset2];
    b.offset2Step = step[kOffset2];
    b.scale2 = start[kScale2];
    b.scale2Step = step[kScale2];
    // In add mode a missing input leaves the output as it is, which equals adding silence.
    const bool inputs = b.in1 && b.in2;
    // A damaged operation (or a module without its inputs) must not leave the last block's audio
    // in a block it is meant to write.
    if ((!inputs || !RenderOperatorBlock(b, inputs ? op : -1, add)) && !add)
        std::memset(m_output, 0, sizeof(float) * 2 * static_cast<size_t>(m_blockSize > 0 ? m_blockSize : 0));
}

// Gives null for a node of another class; otherwise the caller receives a newly allocated module.
CMIDISynth* CreateOperatorModule(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                 IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
{
    if (!dynamic_cast<COperatorChunkInstance*>(node))
        return nullptr;
    return new COperator(node, sampleRate, engine, context, layer, voice);
}
