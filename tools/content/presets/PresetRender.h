// Plays a sound the way the factory checks do: an 8-note chord at velocity 100, then a short
// melody, each released, rendered offline in host blocks, with the measures the checks take.
#pragma once
#include <algorithm>
#include <functional>
#include <memory>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/LoudnessMeter.h"
#include "engine/MidiEvents.h"
#include "foundation/Random.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"

namespace factory
{
struct SNoteEvent
{
    int frame;
    uint8_t status;
    uint8_t key;
    uint8_t velocity;
};

struct SRender
{
    std::vector<float> left, right;
};

constexpr int kRenderRate = 44100;
constexpr int kRenderBlock = 512;

// Rendered as a host's offline bounce: the block builds the voices a chord needs itself, rather
// than the engine's worker meanwhile, so a render repeats to the sample on a loaded machine.
inline void StartRendering(CMidiSynthPlugin& synth)
{
    synth.SetOfflineRendering(true);
    synth.SetBlockSize(kRenderBlock, 32);
    synth.SetTransportInfo(120.0f, 0.0f, 4, 4);
    synth.StartPlayback(false, false, true);
}

// frames samples of the instance's output with the events at their frames.
inline SRender RenderEvents(CMidiSynthPlugin& synth, std::vector<SNoteEvent> events, int frames)
{
    std::sort(events.begin(), events.end(), [](const SNoteEvent& a, const SNoteEvent& b) { return a.frame < b.frame; });
    SRender out;
    out.left.resize(size_t(frames));
    out.right.resize(size_t(frames));
    size_t next = 0;
    std::vector<SMidiEvent> block;
    for (int at = 0; at < frames; at += kRenderBlock)
    {
        const int n = std::min(kRenderBlock, frames - at);
        block.clear();
        while (next < events.size() && events[next].frame < at + n)
        {
            SMidiEvent e{};
            e.sampleOffset = uint32_t(std::max(0, events[next].frame - at));
            e.status = events[next].status;
            e.data1 = events[next].key;
            e.data2 = events[next].velocity;
            block.push_back(e);
            ++next;
        }
        synth.ProcessBlock(block.empty() ? nullptr : block.data(), int(block.size()), nullptr, nullptr,
                           out.left.data() + at, out.right.data() + at, n);
    }
    return out;
}

// The chord of the level check: eight notes over two octaves around middle C.
inline std::vector<SNoteEvent> ChordEvents(int startFrame, int holdFrames, int velocity = 100)
{
    static const uint8_t kChord[8] = {48, 52, 55, 59, 60, 64, 67, 71};
    std::vector<SNoteEvent> e;
    for (uint8_t k : kChord)
    {
        e.push_back({startFrame, 0x90, k, uint8_t(velocity)});
        e.push_back({startFrame + holdFrames, 0x80, k, 0});
    }
    return e;
}

// A short line of eighth notes at 120 beats per minute.
inline std::vector<SNoteEvent> MelodyEvents(int startFrame)
{
    static const uint8_t kLine[8] = {60, 62, 64, 67, 69, 67, 64, 72};
    const int step = kRenderRate / 4;
    std::vector<SNoteEvent> e;
    for (int i = 0; i < 8; ++i)
    {
        e.push_back({startFrame + i * step, 0x90, kLine[i], uint8_t(90 + (i % 3) * 10)});
        e.push_back({startFrame + i * step + step * 3 / 4, 0x80, kLine[i], 0});
    }
    return e;
}

// Whether any layer's step sequencer plays a drum part.
inline bool PlaysDrumParts(CMasterChunkInstance* root)
{
    for (int i = 0; root && root->GetLayerNode(i); ++i)
        if (CChunkInstance* seq = root->GetLayerNode(i)->GetSequencer())
        {
            CParameter* bypass = seq->FindParameter("bp");
            CParameter* mode = seq->FindParameter("md");
            if (bypass && mode && bypass->GetIntValue() == 0 && mode->GetIntValue() == 3)
                return true;
        }
    return false;
}

// The phrase every sound is checked with: a drum kit's pattern for two bars from one held key;
// otherwise the level check's chord, a melody and then, for layers that answer only part of the
// keyboard (a kit's drums), a hit on the lowest key of each. *end: the last note-off's frame.
inline std::vector<SNoteEvent> PhraseEvents(CMasterChunkInstance* root, int* end)
{
    if (PlaysDrumParts(root))
    {
        *end = kRenderRate * 4;
        return {{0, 0x90, 60, 100}, {*end, 0x80, 60, 0}};
    }
    const int hold = kRenderRate * 3 / 2;
    std::vector<SNoteEvent> events = ChordEvents(0, hold);
    const int melodyStart = hold + kRenderRate / 2;
    const std::vector<SNoteEvent> melody = MelodyEvents(melodyStart);
    events.insert(events.end(), melody.begin(), melody.end());
    int at = melodyStart + 2 * kRenderRate + kRenderRate / 4;
    for (int i = 0; root && root->GetLayerNode(i); ++i)
    {
        CLayerChunkInstance* layer = root->GetLayerNode(i);
        CParameter* low = layer->FindParameter("kzls");
        CParameter* high = layer->FindParameter("kzhe");
        if (!low || !high || (low->GetIntValue() == 0 && high->GetIntValue() == 127))
            continue;
        const uint8_t key = uint8_t(std::clamp(low->GetIntValue(), 0, 127));
        events.push_back({at, 0x90, key, 110});
        events.push_back({at + kRenderRate / 4, 0x80, key, 0});
        at += kRenderRate / 4;
    }
    *end = at + kRenderRate / 4;
    return events;
}

inline float Peak(const SRender& r, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    to = std::min(to, r.left.size());
    for (size_t i = from; i < to; ++i)
        p = std::max(p, std::max(std::fabs(r.left[i]), std::fabs(r.right[i])));
    return p;
}

inline bool AllFinite(const SRender& r)
{
    for (size_t i = 0; i < r.left.size(); ++i)
        if (!std::isfinite(r.left[i]) || !std::isfinite(r.right[i]))
            return false;
    return true;
}

// The larger of the two channels' mean values.
inline double DcOffset(const SRender& r)
{
    double a = 0.0, b = 0.0;
    for (size_t i = 0; i < r.left.size(); ++i)
    {
        a += r.left[i];
        b += r.right[i];
    }
    const double n = double(std::max<size_t>(1, r.left.size()));
    return std::max(std::fabs(a / n), std::fabs(b / n));
}

inline double Decibels(double x)
{
    return 20.0 * std::log10(std::max(x, 1e-12));
}

// The loudest 400 ms window of a render, K-weighted (the instance's loudness meter), in dB.
inline double Loudness(const SRender& r)
{
    auto meter = std::make_unique<CLoudnessMeter>();
    meter->Init(kRenderRate, kRenderBlock, 400, 100);
    for (size_t at = 0; at + kRenderBlock <= r.left.size(); at += kRenderBlock)
        meter->Process(r.left.data() + at, r.right.data() + at);
    return Decibels(meter->GetLoudness());
}

// The level check's measures of a loaded sound (a fresh instance each, past the load's fade-in):
// the peak of the chord at velocity 127, the loudness of a held note at velocity 100 on the
// sound's loudness key (middle C for all but a kit) and, for each C from C2 to C6, its held
// note's loudness.
struct SLevels
{
    double chordPeak = 0.0;
    double c4 = 0.0;  // on the loudness key
    double notes[5] = {};  // C2, C3, C4, C5, C6
};

constexpr int kLevelKeys[5] = {36, 48, 60, 72, 84};

constexpr uint32_t kMeasureSeed = 12345;

// Plays one phrase through an instance the caller makes and loads; leading frames render silence
// first, so a load's fade-in has passed.
inline SRender RenderLoaded(const std::function<std::unique_ptr<CMidiSynthPlugin>()>& load,
                            std::vector<SNoteEvent> events, int frames, int leading = kRenderRate / 4)
{
    // The same random state for every render, so a measure repeats.
    VelmoraSeedRandom(kMeasureSeed);
    std::unique_ptr<CMidiSynthPlugin> synth = load();
    if (!synth)
        return {};
    VelmoraSeedRandom(kMeasureSeed);
    StartRendering(*synth);
    for (SNoteEvent& e : events)
        e.frame += leading;
    SRender r = RenderEvents(*synth, events, leading + frames);
    r.left.erase(r.left.begin(), r.left.begin() + leading);
    r.right.erase(r.right.begin(), r.right.begin() + leading);
    return r;
}

// The key a sound's loudness is measured on: middle C, unless its layers map only parts of the
// keyboard and none holds middle C at full level (a drum kit), then the lowest key the first
// such layer plays at full level.
inline int LoudnessKey(CMasterChunkInstance* root)
{
    int first = -1;
    for (int i = 0; root && root->GetLayerNode(i); ++i)
    {
        CLayerChunkInstance* layer = root->GetLayerNode(i);
        CParameter* lowEnd = layer->FindParameter("kzle");
        CParameter* highStart = layer->FindParameter("kzhs");
        if (!lowEnd || !highStart)
            return 60;
        if (lowEnd->GetIntValue() <= 60 && highStart->GetIntValue() >= 60)
            return 60;
        if (first < 0)
            first = lowEnd->GetIntValue();
    }
    return first < 0 ? 60 : first;
}

// The loudness of one held note at velocity 100 (two seconds), in dB.
inline double HeldNoteLoudness(const std::function<std::unique_ptr<CMidiSynthPlugin>()>& load, int key)
{
    const uint8_t k = uint8_t(std::clamp(key, 0, 127));
    return Loudness(RenderLoaded(load, {{0, 0x90, k, 100}, {kRenderRate * 2, 0x80, k, 0}}, kRenderRate * 2));
}

inline SLevels MeasureLevels(const std::function<std::unique_ptr<CMidiSynthPlugin>()>& load)
{
    SLevels out;
    out.chordPeak = Decibels(Peak(RenderLoaded(load, ChordEvents(0, kRenderRate, 127), kRenderRate * 3 / 2)));
    for (int i = 0; i < 5; ++i)
    {
        const uint8_t key = uint8_t(kLevelKeys[i]);
        out.notes[i] = HeldNoteLoudness(load, key);
    }
    out.c4 = out.notes[2];
    if (std::unique_ptr<CMidiSynthPlugin> probe = load())
        if (const int key = LoudnessKey(probe->GetRoot()); key != 60)
            out.c4 = HeldNoteLoudness(load, key);
    return out;
}
}  // namespace factory
