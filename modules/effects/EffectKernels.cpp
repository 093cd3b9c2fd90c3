#include "modules/effects/EffectKernels.h"

#include <algorithm>
#include <cmath>

#include "dsp/DspTables.h"
#include "foundation/Numeric.h"
#include "engine/MidiEvents.h"
#include "engine/RenderContext.h"
#include "modules/effects/ToneFilterParameters.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/DriveCurveChunkInstance.h"
#include "presettree/ParameterMetadata.h"

const double kSyncBeatMultipliers[16] = {1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 1, 2, 4, 8, 16, 32, 64, 128, 128, 128, 128, 128};
const double kSyncVariants[3] = {1.0, 2.0 / 3.0, 3.0};

namespace
{
int32_t TangentEntry(float index)
{
    // Out-of-range and NaN indexes stay inside the table.
    return std::clamp(TruncToInt(index), 0, 8190);
}
}  // namespace

SToneFilterCoefficients ComputeToneFilter(const float* tangentTable, float lowIndex, float lowGain, bool lowShelf,
                                          float highIndex, float highGain, bool highShelf)
{
    SToneFilterCoefficients k;
    if (!tangentTable)
        return k;
    const float T = tangentTable[TangentEntry(lowIndex)];
    const double e = 1.0 / (static_cast<double>(T) + 1.0);
    const float O = static_cast<float>((1.0 - static_cast<double>(T)) * e);
    k.lowPole = O;
    if (lowShelf)
    {
        const double g = static_cast<double>(T) * e * static_cast<double>(lowGain);
        k.lowC = static_cast<float>(1.0 + g);
        k.lowB = static_cast<float>(g - static_cast<double>(O));
    }
    else
    {
        k.lowC = static_cast<float>(e);
        k.lowB = static_cast<float>(-e);
    }
    const float T2 = tangentTable[TangentEntry(highIndex)];
    const double e2 = 1.0 / (static_cast<double>(T2) + 1.0);
    const float P = static_cast<float>((1.0 - static_cast<double>(T2)) * e2);
    k.highPole = P;
    if (highShelf)
    {
        const double g = static_cast<double>(highGain) * e2;
        k.highA = static_cast<float>(1.0 + g);
        k.highD = static_cast<float>(-g - static_cast<double>(P));
    }
    else
    {
        k.highA = k.highD = static_cast<float>(static_cast<double>(T2) * e2);
    }
    return k;
}

SToneFilterSettings ReadToneFilter(SToneFilterParameters& group, SourceValueTable sources, float rateTableOffset)
{
    const float* index = CutoffIndexTable();
    SToneFilterSettings s;
    s.lowIndex = group.lowCutoff.GetModulatedTableValue(sources, index) - rateTableOffset;
    s.lowGain = group.lowGain.GetModulatedTableValue(sources, GainCurve) - 1.0f;
    s.lowShelf = group.lowType.IsOff();
    s.highIndex = group.highCutoff.GetModulatedTableValue(sources, index) - rateTableOffset;
    s.highGain = group.highGain.GetModulatedTableValue(sources, GainCurve) - 1.0f;
    s.highShelf = group.highType.IsOff();
    return s;
}

SPlacementGains PlaceByWidthAndPan(float wet, float width, float pan)
{
    const float left = std::clamp(pan - width * 0.5f, 0.0f, 1.0f);
    const float right = std::clamp(pan + width * 0.5f, 0.0f, 1.0f);
    return {(1.0f - left) * wet, left * wet, (1.0f - right) * wet, right * wet};
}

SDcBlocker ComputeDcBlocker(int32_t rate)
{
    const double g = std::tan(M_PI * 10.0 / static_cast<double>(rate > 0 ? rate : 44100));
    SDcBlocker k;
    k.e = static_cast<float>(1.0 / (1.0 + g));
    k.f = static_cast<float>((1.0 - g) / (1.0 + g));
    return k;
}

const float* CutoffIndexTable()
{
    static const struct STable
    {
        float v[256];
        STable()
        {
            for (int k = 0; k < 128; ++k)
                v[k] = static_cast<float>(1.0 + 8190.0 * k / 127.0);
            for (int k = 0; k < 127; ++k)
                v[128 + k] = (v[k + 1] - v[k]) / 128.0f;
            v[255] = 0.0f;
        }
    } table;
    return table.v;
}

SourceValueTable GetEffectSources(IRenderContext* context, CChunkInstance* node)
{
    if (!context)
        return nullptr;
    const SModulationValues* values = context->GetModulationValues(node ? node->GetLayerIndex() : -1);
    return values ? values->values : nullptr;
}

CDriveCurveChunkInstance* AddDriveCurveChild(CContainerChunkInstance* parent)
{
    CParameterMetadata* set = GetParameterMetadata("Velmora3");
    auto* curve = new CDriveCurveChunkInstance(set ? set->FindChunk("Drive Curve") : nullptr, parent, "cv", "Curve",
                                               "Dist", parent->GetLayerIndex());
    parent->AddChild(curve, false, -1);
    return curve;
}
