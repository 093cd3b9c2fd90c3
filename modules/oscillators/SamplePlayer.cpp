#include "modules/oscillators/SamplePlayer.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dsp/DspTables.h"
#include "engine/MIDISynth.h"
#include "engine/MidiLayer.h"
#include "engine/RenderContext.h"
#include "engine/Tuning.h"
#include "foundation/Numeric.h"
#include "foundation/StreamingFile.h"
#include "presettree/ChunkInstance.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzOpcodes.h"

namespace
{
constexpr int32_t kTriggerAttack = 0;
constexpr int32_t kTriggerRelease = 1;

// The four loop crossfade curve pairs, built once before any player renders.
const float* const* LoopCrossfadeCurves()
{
    static const struct SCurves
    {
        std::vector<std::unique_ptr<float[]>> tables;
        const float* pointers[4] = {};
        SCurves()
        {
            BuildSampleCrossfadeCurves(tables);
            for (size_t i = 0; i < 4 && i < tables.size(); ++i)
                pointers[i] = tables[i].get();
        }
    } curves;
    return curves.pointers;
}

// Taps past the read position that an interpolation quality reads.
int32_t QualityTaps(int32_t quality, bool modulator)
{
    if (modulator)
        return 2;
    return quality == kSampleLow ? 1 : (quality == kSampleHigh ? 8 : 2);
}

void SetPlayPositionOf(CSampleData* sample, int64_t frame)
{
    if (!sample)
        return;
    const int64_t f = frame < INT32_MIN ? INT32_MIN : (frame > INT32_MAX ? INT32_MAX : frame);
    sample->SetPlayPosition(static_cast<int32_t>(f));
}
}  // namespace

CSamplePlayer::CSamplePlayer(CMidiSynthEngine* engine, CMIDISynth* owner, int voiceIndex)
    : m_owner(owner), m_engine(engine), m_voiceIndex(voiceIndex)
{
    CChunkInstance* node = owner ? owner->GetChunkInstance() : nullptr;
    m_ownerType = node ? node->GetChunkType() : 0;
    m_isModulator = m_ownerType == kModulatorChunkType;
    m_pitchOwner = dynamic_cast<ISamplePlayerOwner*>(owner);
    for (int r = 0; r < kMaxRegions; ++r)
    {
        m_slots[r] = SSampleSlotState{};
        m_slots[r].FadeGain = 1.0f;
        m_slots[r].LoopCounter = 0;
        m_slots[r].Direction = 1;
        m_velocityGain[r] = 1.0f;
    }
    LoopCrossfadeCurves();
}

CSamplePlayer::~CSamplePlayer() = default;

int32_t CSamplePlayer::GetPlayPosition(const CSampleData* sample) { return sample ? sample->GetPlayPosition() : 0; }

int64_t CSamplePlayer::GetPosition(int r) const
{
    if (!Valid(r))
        return 0;
    return m_playSlices[r] ? m_slices[r].Position : m_slots[r].Position;
}

int CSamplePlayer::GetKeySwitch() const
{
    CMidiLayer* layer = m_owner ? m_owner->GetLayer() : nullptr;
    return layer ? layer->GetKeySwitch() : 0;
}

void CSamplePlayer::SelectRegions(int keyswitch, float tempo, bool advance)
{
    int32_t count = 0;
    m_map->FindRegionsForNote(m_key, m_velocity, m_controllerValues, m_regions, count, advance, keyswitch, tempo);
    m_regionCount = count < 0 ? 0 : (count > kMaxRegions ? kMaxRegions : count);
}

void CSamplePlayer::ClearMarks()
{
    for (int32_t g = 0; g < m_map->GetGroupCount(); ++g)
    {
        CSfzGroup* group = m_map->GetGroup(g);
        if (!group)
            continue;
        for (int32_t i = 0; i < group->GetRegionCount(); ++i)
            if (CSfzRegion* region = group->GetRegion(i))
                region->SetActive(false, false);
    }
}

void CSamplePlayer::NoteOn(int key, int velocity, const float* controllerValues, CSfzFile* map, float startFraction,
                           bool resetPosition, bool resetHistory, bool advanceRoundRobin, float tempo)
{
    const int keyswitch = GetKeySwitch();
    m_key = key;
    m_velocity = velocity;
    m_startFraction = startFraction;
    m_map = map;
    m_controllerValues = controllerValues;
    m_regionCount = 0;
    m_released = 0;
    // A source whose map is missing plays nothing.
    if (!map)
        return;
    map->SetActive(false, true);
    SelectRegions(keyswitch, tempo, advanceRoundRobin);
    // A lone release region: the placeholder sounds while the key is held.
    if (m_regionCount == 1 && m_regions[0] && m_regions[0]->GetTrigger() == kTriggerRelease && map->GetLibrary())
    {
        if (CSfzRegion* placeholder = map->GetLibrary()->GetSfzPlaceholderRegion())
        {
            m_regions[1] = placeholder;
            m_regionCount = 2;
        }
    }
    SetupRegions(resetPosition, resetHistory);
    ClearMarks();
    for (int r = 0; r < m_regionCount; ++r)
        if (m_regions[r] && m_regions[r]->GetTrigger() == kTriggerAttack)
            m_regions[r]->SetActive(true, false);
}

void CSamplePlayer::SetMap(CSfzFile* map)
{
    if (map == m_map)
        return;
    m_map = map;
    if (!map)
    {
        m_regionCount = 0;
        return;
    }
    if (m_key > 0 && m_velocity > 0)
    {
        SelectRegions(GetKeySwitch(), 120.0f, true);
        SetupRegions(true, true);
    }
}

void CSamplePlayer::NoteOff()
{
    m_released = 1;
    for (int r = 0; r < m_regionCount; ++r)
    {
        m_active[r] = 1;
        if (m_regions[r])
            m_regions[r]->SetActive(m_regions[r]->GetTrigger() == kTriggerRelease, true);
    }
}

void CSamplePlayer::SetupRegions(bool resetPosition, bool resetHistory)
{
    const float* const* curves = LoopCrossfadeCurves();
    CComplexMidiSynth* voice = m_owner ? m_owner->GetOwningVoice() : nullptr;
    for (int r = 0; r < m_regionCount; ++r)
    {
        CSfzRegion* R = m_regions[r];
        m_kernels[r] = nullptr;
        m_playSlices[r] = false;
        m_streamers[r] = nullptr;
        m_samples[r] = nullptr;
        m_active[r] = 0;
        if (!R)
            continue;
        CSampleData* sample = R->GetSampleData();
        m_samples[r] = sample;
        const int32_t trigger = R->GetTrigger();
        const int32_t loopMode = trigger == kTriggerRelease ? kSfzOneShot : R->GetEffectiveLoopMode();
        CStreamingFile* streamer = R->GetStreamingReader(m_key);
        const bool slices = R->GetPlaybackEngine() == 1 && !streamer;

        SSampleRegionOpcodes op;
        op.Channels = sample ? sample->GetChannelCount() : 1;
        op.FrameCount = sample && (streamer || sample->GetSamples()) ? sample->GetFrameCount() : 0;
        op.Offset = R->GetOffset();
        op.End = R->GetEnd();
        op.FadeIn = R->GetFadeIn();
        op.FadeOut = R->GetFadeOut();
        op.LoopMode = slices ? kSfzNoLoop : loopMode;
        op.LoopType = R->GetLoopType();
        op.LoopStart = R->GetLoopStart();
        op.LoopEnd = R->GetLoopEnd();
        op.LoopCount = R->GetLoopCount();
        op.CrossfadeType = R->GetLoopCrossfadeType();
        op.CrossfadeFrames = R->GetLoopCrossfadeFrames();
        op.Quality = m_isModulator ? kSampleNormal : (slices ? kSampleNormal : R->GetQuality());
        op.Direction = streamer || slices ? 0 : R->GetDirection();
        op.Modulator = m_isModulator;
        SSampleSetup setup;
        const float* frames = streamer ? nullptr : (sample ? sample->GetSamples() : nullptr);
        // An unknown loop mode or quality leaves the slot silent: another region's kernel
        // would read these frames with the wrong layout.
        bool playable = PrepareSampleRegion(op, frames, curves, m_startFraction, setup);
        // A streamed region loops from the loop the region keeps in memory while it streams;
        // one whose loop it could not keep (too long, unreadable) plays once.
        m_streamLoop[r] = false;
        m_streamPhase[r] = kStreamLeadIn;
        m_primePending[r] = false;
        m_primedBlock[r] = -1;
        if (streamer && playable && setup.Loop != kSampleNoLoop)
        {
            const int64_t first = R->GetStreamedLoopFirst();
            const int64_t last = first + R->GetStreamedLoopFrameCount();
            const int64_t needFrom = static_cast<int64_t>(setup.View.LoopStart) - setup.View.CrossfadeFrames;
            const int64_t needTo = static_cast<int64_t>(setup.View.LoopEnd) + 8;
            const int64_t split = R->GetStreamedLoopSplit();
            // A loop kept only at its seam streams its middle, upwards or downwards.
            const int64_t kept = split > 0 ? R->GetStreamedLoopSecond() + (last - first - split) : last;
            m_streamLoop[r] = R->GetStreamedLoopFrames() && first <= needFrom && needTo <= kept;
            if (!m_streamLoop[r])
            {
                op.LoopMode = kSfzNoLoop;
                playable = PrepareSampleRegion(op, frames, curves, m_startFraction, setup);
            }
        }

        m_channels[r] = op.Channels == 1 ? 1 : 2;
        m_sampleRates[r] = R->GetSampleRate();
        m_views[r] = setup.View;
        m_looping[r] = setup.Loop != kSampleNoLoop;
        m_reverseSign[r] = setup.Direction;
        m_playSlices[r] = slices;
        m_kernels[r] = playable && !slices ? setup.Kernel : nullptr;
        m_streamQuality[r] = op.Quality;

        if (streamer)
        {
            m_streamers[r] = streamer;
            if (voice)
                streamer->Start(voice);
        }
        m_velocityGain[r] = R->GetVelocityGain(static_cast<float>(m_velocity));
        m_panOffset[r] = R->GetPan() * 0.005f;
        m_slots[r].LoopCounter = setup.LoopCounter;
        m_slots[r].Direction = setup.Direction;
        m_active[r] = trigger == kTriggerAttack ? 1 : 0;
        R->SetActive(m_active[r] != 0, true);

        if (resetHistory)
        {
            m_slots[r].PrevIncrement = 0.0f;
            m_slots[r].PendingLeft = 0.0f;
            m_slots[r].PendingRight = 0.0f;
            m_slices[r].PrevIncrement = 0.0f;
        }
        // The streamer starts its ring over, so a streamed region starts over with it.
        if (resetPosition || streamer)
        {
            const int64_t position = streamer ? 0 : setup.Position;
            m_slots[r].Position = position;
            m_slots[r].FadeGain = setup.View.Fade.GetGain(position);
            m_slices[r].Position = position;
            m_slices[r].SliceClock = static_cast<float>(position >> 16);
            m_slices[r].SliceIndex = 0;
            m_streamBlock[r] = 0;
            SetPlayPositionOf(sample, position >> 16);
        }
    }
}

double CSamplePlayer::GetPitchFactor(float detuneDepth)
{
    return m_pitchOwner ? m_pitchOwner->GetSamplePitchFactor(m_voiceIndex, detuneDepth) : 1.0;
}

float CSamplePlayer::GetKeyRatio(int r) const
{
    const CSfzRegion* R = m_regions[r];
    const int64_t pitch = m_owner ? m_owner->GetPitch() : static_cast<int64_t>(m_key) * 2048;
    // Wide products: the opcodes come from a user's file.
    const int64_t t = static_cast<int64_t>(R->GetTune()) * 128 / 100;
    const int64_t c = (static_cast<int64_t>(R->GetPitchKeycenter()) * 128 + t) * 16;
    int64_t d = static_cast<int64_t>(R->GetPitchKeytrack()) *
                (pitch + static_cast<int64_t>(R->GetTranspose()) * 2048 - c) / 100;
    constexpr int64_t kLimit = static_cast<int64_t>(256) << 11;
    d = d < -kLimit ? -kLimit : (d > kLimit ? kLimit : d);
    return PitchOffsetToRatio(static_cast<int32_t>(d));
}

int32_t CSamplePlayer::GetTarget(int r, float detuneDepth, int32_t sign)
{
    const float chord = m_isModulator || !m_pitchOwner ? 1.0f : m_pitchOwner->GetSampleChordRatio(m_voiceIndex);
    float f = 65536.0f * GetKeyRatio(r) * m_sampleRates[r] * static_cast<float>(sign);
    if (!m_isModulator)
        f *= chord;
    f = f * m_invSampleRate * static_cast<float>(GetPitchFactor(detuneDepth));
    // A damaged pitch stops the region rather than sending its position anywhere.
    if (!(f == f))
        return 0;
    constexpr float kLimit = 1073741824.0f;
    if (f > kLimit)
        f = kLimit;
    if (f < -kLimit)
        f = -kLimit;
    return TruncToInt(f);
}

void CSamplePlayer::RenderThrough(int r, const float* frames, int64_t first, int64_t extent, const SSampleBlock& block)
{
    const int64_t windowEnd = extent - QualityTaps(m_streamQuality[r], m_isModulator) + 1;
    auto narrow = [](int64_t v) {
        return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
    };
    // The kernel sees the window's frames from 0: every bound moves by its first frame.
    SSampleRegionView view = m_views[r];
    view.Frames = frames;
    const int64_t o = static_cast<int64_t>(m_views[r].Offset) - first;
    const int64_t e = static_cast<int64_t>(m_views[r].End) - first;
    const int64_t lo = o > 0 ? o : 0;
    int64_t hi = e < windowEnd ? e : windowEnd;
    if (hi < lo)
        hi = lo;
    view.Offset = narrow(lo);
    view.End = narrow(hi);
    view.LoopStart = narrow(static_cast<int64_t>(m_views[r].LoopStart) - first);
    view.LoopEnd = narrow(static_cast<int64_t>(m_views[r].LoopEnd) - first);
    view.Fade.Set(narrow(o), narrow(e), m_regions[r]->GetFadeIn(), m_regions[r]->GetFadeOut());

    SSampleSlotState& slot = m_slots[r];
    const int64_t shift = first << 16;
    slot.Position -= shift;
    m_kernels[r](slot, view, block);
    slot.Position += shift;
}

void CSamplePlayer::RenderStreamedWindow(int r, int64_t k, bool withNext, const SSampleBlock& block, const float* ring)
{
    CStreamingFile* streamer = m_streamers[r];
    const int32_t c = m_channels[r];
    const int32_t S = streamer->GetBlockFrames();
    const int32_t n = S / c;
    // The ring: the file's first block stays in buffer 0, later blocks alternate between
    // buffers 1 and 2, and the guard after buffer 2 repeats the start of buffer 1. While block
    // k plays, block k + 1 follows it in memory (or, after buffer 2, in the guard).
    const int32_t buffer = k == 0 ? 0 : 1 + static_cast<int32_t>((k - 1) & 1);
    int64_t extent = S;
    if (withNext)
        extent = buffer < 2 ? 2 * static_cast<int64_t>(S) : S + CStreamingFile::kGuardSamples;
    RenderThrough(r, ring + static_cast<int64_t>(buffer) * S, k * n, extent / c, block);
}

void CSamplePlayer::RenderFromRing(int r, const SSampleBlock& block, const float* ring, bool down)
{
    CStreamingFile* streamer = m_streamers[r];
    const int32_t n = streamer->GetBlockFrames() / m_channels[r];
    SSampleSlotState& slot = m_slots[r];
    const int64_t k = m_streamBlock[r];
    const int64_t boundary = ((k + 1) * n - 8) << 16;
    const float start = slot.PrevIncrement >= 0.0f ? slot.PrevIncrement : static_cast<float>(block.Target);
    const int64_t fastest = std::max<int64_t>(std::llabs(static_cast<int64_t>(start)), std::llabs(block.Target));
    const int64_t travel = fastest * (block.Frames + 2);
    // Going down, the lower block's window reaches as far into the block above as the ring
    // holds it after the lower one (a whole block, or the guard); a read one step below the
    // upper block's start is still the lower block's.
    const int32_t lower = k == 0 ? 0 : 1 + static_cast<int32_t>((k - 1) & 1);
    const int64_t reach =
        ((k * n + (lower < 2 ? 2 * static_cast<int64_t>(n) : n + CStreamingFile::kGuardSamples / m_channels[r]) - 8)
         << 16) - 2 * fastest;
    if (down ? slot.Position < reach && slot.Position - travel >= (k * n) << 16 : slot.Position + travel < boundary)
    {
        RenderStreamedWindow(r, k, true, block, ring);
        return;
    }
    // The block crosses into the next ring block: two frames at a time, each read from the
    // ring block its position lies in, the ramps cut at the same points.
    const int32_t frames = block.Frames;
    const float inc0 = start;
    for (int32_t j = 0; j + 2 <= frames; j += 2)
    {
        const float a = static_cast<float>(j) * block.InvFrames, b = static_cast<float>(j + 2) * block.InvFrames;
        SSampleBlock part = block;
        part.Output = block.Output + 2 * j;
        part.Frames = 2;
        part.InvFrames = 0.5f;
        part.Mix = block.Mix;
        part.P0 = block.P0 + (block.P1 - block.P0) * a;
        part.P1 = block.P0 + (block.P1 - block.P0) * b;
        part.G0 = block.G0 + (block.G1 - block.G0) * a;
        part.G1 = block.G0 + (block.G1 - block.G0) * b;
        part.Target = TruncToInt(inc0 + (static_cast<float>(block.Target) - inc0) * b);
        const int64_t at = (slot.Position >> 16) / n;
        if (down ? slot.Position >= reach : at > k)
            RenderStreamedWindow(r, k + 1, false, part, ring);
        else
            RenderStreamedWindow(r, k, true, part, ring);
    }
    slot.PrevIncrement = static_cast<float>(block.Target);
}

void CSamplePlayer::RenderSeam(int r, const SSampleBlock& block)
{
    const CSfzRegion* R = m_regions[r];
    const int64_t first = R->GetStreamedLoopFirst(), split = R->GetStreamedLoopSplit();
    const int64_t count = R->GetStreamedLoopFrameCount();
    // Kept frame j is the sample's first + j before the split, the second piece's after it.
    const int64_t shiftHead = first, shiftTail = static_cast<int64_t>(R->GetStreamedLoopSecond()) - split;
    SSampleSlotState& slot = m_slots[r];
    const bool inTail = (slot.Position >> 16) >= R->GetStreamedLoopSecond();
    const int64_t shift = inTail ? shiftTail : shiftHead;
    auto narrow = [](int64_t v) {
        return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
    };
    // Seen through the seam the loop is short: its end in the second piece, its start in the
    // first, so the kernel's jump and crossfade land on the frames they would in the sample.
    SSampleRegionView view = m_views[r];
    view.Frames = R->GetStreamedLoopFrames();
    const int64_t windowEnd = count + CSfzRegion::kStreamedLoopGuard - QualityTaps(m_streamQuality[r], m_isModulator) + 1;
    const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(m_views[r].Offset) - shiftHead);
    const int64_t hi = std::max(lo, std::min<int64_t>(static_cast<int64_t>(m_views[r].End) - shiftTail, windowEnd));
    view.Offset = narrow(lo);
    view.End = narrow(hi);
    view.LoopStart = narrow(static_cast<int64_t>(m_views[r].LoopStart) - shiftHead);
    view.LoopEnd = narrow(static_cast<int64_t>(m_views[r].LoopEnd) - shiftTail);
    view.Fade.Set(narrow(static_cast<int64_t>(m_views[r].Offset) - shift),
                  narrow(static_cast<int64_t>(m_views[r].End) - shift), R->GetFadeIn(), R->GetFadeOut());
    slot.Position -= shift << 16;
    m_kernels[r](slot, view, block);
    slot.Position += ((slot.Position >> 16) >= split ? shiftTail : shiftHead) << 16;
}

bool CSamplePlayer::PlayLongLoop(int r, const SSampleBlock& block, const void* voice)
{
    const CSfzRegion* R = m_regions[r];
    CStreamingFile* streamer = m_streamers[r];
    SSampleSlotState& slot = m_slots[r];
    const int64_t n = streamer->GetBlockFrames() / m_channels[r];
    const int64_t first = R->GetStreamedLoopFirst(), split = R->GetStreamedLoopSplit();
    const int64_t second = R->GetStreamedLoopSecond();
    const int64_t headEnd = first + split, tailEnd = second + (R->GetStreamedLoopFrameCount() - split);
    const int64_t loopStart = m_views[r].LoopStart, loopEnd = m_views[r].LoopEnd;
    const int32_t type = m_views[r].LoopType;
    const int64_t frame = slot.Position >> 16;
    const float start = slot.PrevIncrement >= 0.0f ? slot.PrevIncrement : static_cast<float>(block.Target);
    const int64_t fastest = std::max<int64_t>(std::llabs(static_cast<int64_t>(start)), std::llabs(block.Target));
    const int64_t reach = ((fastest * (block.Frames + 2)) >> 16) + 8;
    const bool down = slot.Direction < 0;
    const bool jumps = !(m_views[r].Sustain && m_released != 0) && slot.LoopCounter > 0;
    // Coming down onto the loop start: a backward loop jumps up to its end, an alternating one
    // turns; neither can be read from the ring.
    const bool turnsAtStart = down && frame >= loopStart && frame < headEnd && (type == 2 || (type == 1 && jumps));
    // Going down, the block reads below the position (unless the loop start turns it back
    // first) and the taps a few frames above it.
    const bool inHead = down ? (turnsAtStart || frame - reach >= first) && frame + 16 < headEnd
                             : frame >= first && frame + reach < headEnd;
    const bool inTail = down ? frame - reach >= second && frame + 16 < tailEnd : frame >= second && frame + reach < tailEnd;
    if (m_streamPhase[r] != kStreamInLoop)
    {
        // From the ring into the seam before the loop end (and its crossfade) or the loop
        // start's jump or turn comes.
        const bool towardsEnd = !down && inTail && frame < loopEnd;
        const bool towardsStart = turnsAtStart && frame + 16 < headEnd;
        if (!towardsEnd && !towardsStart)
            return false;
        m_streamPhase[r] = kStreamInLoop;
        m_primedBlock[r] = -1;
        m_primePending[r] = false;
    }
    else if (!inHead && !inTail)
    {
        // Out of what is kept (a pitch too fast for the seam): the ring, as far as it is read.
        m_streamPhase[r] = down ? kStreamDown : kStreamLeadOut;
        m_streamBlock[r] = down ? std::max<int64_t>(0, frame / n - 1) : frame / n;
        m_primePending[r] = false;
        return false;
    }
    // Where the ring goes on, and in which direction: a block into the loop after a forward
    // jump or a turn at the loop start; past the loop end when no jump comes (a released
    // sustain loop, a loop count run out); down from the loop end's side after a turn there or
    // a backward jump; down below the loop start once a backward loop has ended.
    // The lowest two ring blocks inside the loop end's kept frames, below its crossfade.
    const int64_t tailDown = (second + n - 1) / n;
    auto fitsDown = [&](int64_t k) { return k >= 0 && frame - reach >= k * n && frame + reach + 8 < (k + 2) * n; };
    int64_t want;
    bool wantDown = false;
    if (inTail && !down && frame < loopEnd)
    {
        if (type == 0)
            want = jumps ? (loopStart + n) / n : std::max(loopEnd, frame) / n;
        else
        {
            want = tailDown;
            wantDown = true;
        }
    }
    else if (inTail && !down)
        want = std::max(loopEnd, frame) / n;
    else if (inTail)
    {
        want = tailDown;
        wantDown = true;
    }
    else if (!down || type == 2)
        want = std::max(loopStart + n, frame) / n;
    else if (turnsAtStart)
    {
        want = tailDown;
        wantDown = true;
    }
    else
    {
        want = std::max<int64_t>(0, (std::min(frame, loopStart) - n / 2) / n);
        if (fitsDown(m_primedBlock[r]))
            want = m_primedBlock[r];
        wantDown = true;
    }
    const bool settled = m_primedBlock[r] == want && !streamer->HasPendingReads();
    if (settled && !down && !wantDown && frame / n == want && (inHead || (inTail && frame >= loopEnd)))
    {
        // The ring holds this block and the next: it plays on from here.
        m_streamPhase[r] = kStreamLeadOut;
        m_streamBlock[r] = want;
        return false;
    }
    if (settled && down && wantDown && !turnsAtStart && fitsDown(want))
    {
        // The ring holds this block and the one above it: it plays on downwards from here.
        m_streamPhase[r] = kStreamDown;
        m_streamBlock[r] = want;
        m_primePending[r] = false;
        return false;
    }
    RenderSeam(r, block);
    SetPlayPositionOf(m_samples[r], slot.Position >> 16);
    // The reads are issued while the seam plays, once the ring is free.
    if (m_primedBlock[r] != want && streamer->PrimeAt(voice, want))
        m_primedBlock[r] = want;
    return true;
}

void CSamplePlayer::RenderStreamed(int r, const SSampleBlock& block)
{
    CStreamingFile* streamer = m_streamers[r];
    CComplexMidiSynth* voice = m_owner ? m_owner->GetOwningVoice() : nullptr;
    const float* ring = voice ? m_regions[r]->GetCurrentBlock(m_key, voice) : nullptr;
    const int32_t c = m_channels[r];
    const int32_t n = streamer->GetBlockFrames() / c;
    SSampleSlotState& slot = m_slots[r];
    if (!ring || n <= 0 || streamer->GetBufferCount() != 3)
    {
        // Not this voice's stream (any more): silence at the region's gains.
        SSampleRegionView silent = m_views[r];
        silent.Frames = nullptr;
        silent.Offset = silent.End = 0;
        m_kernels[r](slot, silent, block);
        return;
    }

    const CSfzRegion* R = m_regions[r];
    const float* loop = m_streamLoop[r] ? R->GetStreamedLoopFrames() : nullptr;
    const bool longLoop = loop && R->GetStreamedLoopSplit() > 0;
    if (longLoop && PlayLongLoop(r, block, voice))
        return;

    if (m_streamPhase[r] == kStreamDown)
    {
        // Downwards (below a backward loop that has ended, or through a long loop's middle):
        // the ring holds this block and the one above it; the block below is read while this
        // one plays.
        int64_t k = m_streamBlock[r];
        if (m_primedBlock[r] == k - 1 && !m_primePending[r] && !streamer->HasPendingReads())
            m_streamBlock[r] = --k;
        RenderFromRing(r, block, ring, true);
        const int64_t frame = slot.Position >> 16;
        SetPlayPositionOf(m_samples[r], frame);
        // Once no read reaches the block above any more, its buffer takes the block below.
        if (k >= 1 && m_primedBlock[r] != k - 1 && frame + 8 <= (k + 1) * n)
        {
            m_primedBlock[r] = k - 1;
            m_primePending[r] = true;
        }
        if (m_primePending[r] && streamer->PrimeAt(voice, m_primedBlock[r]))
            m_primePending[r] = false;
        return;
    }

    if (loop && !longLoop)
    {
        const int64_t first = R->GetStreamedLoopFirst();
        const int64_t last = first + R->GetStreamedLoopFrameCount();
        const int64_t frame = slot.Position >> 16;
        const float start = slot.PrevIncrement >= 0.0f ? slot.PrevIncrement : static_cast<float>(block.Target);
        const int64_t fastest = std::max<int64_t>(std::llabs(static_cast<int64_t>(start)), std::llabs(block.Target));
        const int64_t reach = ((fastest * (block.Frames + 2)) >> 16) + 8;
        const int64_t loopEnd = m_views[r].LoopEnd;
        // The block containing the loop end: where the ring goes on after the loop.
        const int64_t after = loopEnd / n;
        const bool fits = frame >= first && frame + reach < last;
        // A backward loop whose count ran out, or a released backward sustain loop, plays on
        // down below its start: the ring takes over there, primed while the kept loop plays.
        const bool ends = m_views[r].LoopType == 1 && slot.Direction < 0 &&
                          ((m_views[r].Sustain && m_released != 0) || slot.LoopCounter <= 0);
        if (m_streamPhase[r] == kStreamInLoop && ends)
        {
            if (m_primedBlock[r] < 0)
            {
                m_primedBlock[r] = std::max<int64_t>(0, (std::max(frame, first) - n / 2) / n);
                m_primePending[r] = true;
            }
            const int64_t k = m_primedBlock[r];
            const int64_t zone = loopEnd - m_views[r].CrossfadeFrames;
            const bool ready = !m_primePending[r] && !streamer->HasPendingReads() && frame / n == k &&
                               frame + 8 <= (k + 1) * n && frame + reach + 8 < zone;
            if (ready || frame - reach < first)
            {
                m_streamPhase[r] = kStreamDown;
                m_streamBlock[r] = k;
                RenderFromRing(r, block, ring, true);
                SetPlayPositionOf(m_samples[r], slot.Position >> 16);
                return;
            }
            RenderThrough(r, loop, first, last - first + CSfzRegion::kStreamedLoopGuard, block);
            SetPlayPositionOf(m_samples[r], slot.Position >> 16);
            if (m_primePending[r] && streamer->PrimeAt(voice, k))
                m_primePending[r] = false;
            return;
        }
        if (m_streamPhase[r] == kStreamLeadIn && fits && frame < loopEnd)
        {
            m_streamPhase[r] = kStreamInLoop;
            m_primePending[r] = true;
            // A backward loop leaves downwards, below the frames kept.
            if (m_views[r].LoopType == 1)
                m_primedBlock[r] = std::max<int64_t>(0, (first - n / 2) / n);
        }
        else if (m_streamPhase[r] == kStreamInLoop &&
                 (!fits || (frame >= loopEnd && slot.Direction > 0 && !m_primePending[r])))
        {
            // Out of the loop past its end (or out of what is kept): the ring again.
            m_streamPhase[r] = kStreamLeadOut;
            m_streamBlock[r] = after;
        }
        if (m_streamPhase[r] == kStreamInLoop)
        {
            RenderThrough(r, loop, first, last - first + CSfzRegion::kStreamedLoopGuard, block);
            SetPlayPositionOf(m_samples[r], slot.Position >> 16);
            // The reads for after the loop are issued while it plays, once the ring is free.
            if (m_primePending[r] && streamer->PrimeAt(voice, m_primedBlock[r] >= 0 ? m_primedBlock[r] : after))
                m_primePending[r] = false;
            return;
        }
    }

    const int64_t k = m_streamBlock[r];
    RenderFromRing(r, block, ring, false);
    const int64_t frame = slot.Position >> 16;
    SetPlayPositionOf(m_samples[r], frame);
    if (frame >= 0 && frame / n > k)
    {
        // Only the player that the ring follows moves it on.
        if (streamer->GetCurrentBuffer() == 1 + static_cast<int32_t>(k & 1))
            streamer->NextBlock(voice);
        m_streamBlock[r] = k + 1;
    }
}

void CSamplePlayer::Render(float detuneDepth, float* output, float mix, float p0, float p1, float g0, float g1)
{
    if (!m_owner || !output)
        return;
    m_blockFrames = m_owner->GetBlockSize();
    if (m_blockFrames <= 0)
        return;
    m_invBlockFrames = 1.0f / static_cast<float>(m_blockFrames);
    const int32_t rate = m_owner->GetSampleRate();
    m_invSampleRate = rate > 0 ? 1.0f / static_cast<float>(rate) : 0.0f;
    m_released = static_cast<int32_t>(m_owner->GetNoteState());

    SSampleBlock block;
    block.Output = output;
    block.Frames = m_blockFrames & ~1;
    block.InvFrames = m_invBlockFrames;
    block.Released = m_released;
    const float beatsPerSecond = m_owner->GetRenderContext() ? m_owner->GetRenderContext()->GetBeatsPerSecond() : 2.0f;

    int rendered = 0;
    for (int r = 0; r < m_regionCount; ++r)
    {
        if (!m_active[r] || !m_regions[r] || (!m_kernels[r] && !m_playSlices[r]))
            continue;
        block.Mix = rendered == 0 ? mix : 1.0f;
        block.P0 = m_panOffset[r] + p0;
        block.P1 = m_panOffset[r] + p1;
        if (m_isModulator)
        {
            // The offset is added once, not once per region.
            block.P0 = rendered == 0 ? p0 : 0.0f;
            block.P1 = rendered == 0 ? p1 : 0.0f;
        }
        block.G0 = m_velocityGain[r] * g0;
        block.G1 = m_velocityGain[r] * g1;
        CSfzRegion* R = m_regions[r];
        if (m_playSlices[r])
        {
            block.Target = m_lastTarget[r] = GetTarget(r, detuneDepth, 1);
            SSampleSliceView v;
            v.Frames = m_views[r].Frames;
            v.Channels = m_channels[r];
            v.Offset = m_views[r].Offset;
            v.End = m_views[r].End;
            const std::vector<int32_t>& markers = R->GetSliceMarkers();
            v.Markers = markers.empty() ? nullptr : markers.data();
            v.MarkerCount = static_cast<int32_t>(markers.size());
            v.ClockStep =
                SampleSliceClockStep(beatsPerSecond, m_sampleRates[r], static_cast<float>(rate), R->GetSliceTempo());
            v.FadeIn = static_cast<float>(R->GetEffectiveFadeIn(0.5f));
            v.FadeOut = static_cast<float>(R->GetEffectiveFadeOut(1.0f));
            RenderSampleSlices(m_slices[r], v, block);
            SetPlayPositionOf(m_samples[r], m_slices[r].Position >> 16);
        }
        else
        {
            SSampleSlotState& slot = m_slots[r];
            const int32_t sign = m_looping[r] ? (slot.Direction < 0 ? -1 : 1) : m_reverseSign[r];
            // A loop that turned round in the last block starts this one at its new direction
            // rather than ramping back from the old one.
            if (m_looping[r] && sign < 0 && slot.PrevIncrement > 0.0f)
                slot.PrevIncrement = -slot.PrevIncrement;
            block.Target = m_lastTarget[r] = GetTarget(r, detuneDepth, sign);
            if (m_streamers[r])
                RenderStreamed(r, block);
            else
            {
                m_kernels[r](slot, m_views[r], block);
                SetPlayPositionOf(m_samples[r], slot.Position >> 16);
            }
        }
        ++rendered;
    }
    if (rendered > 0)
        return;
    // Nothing sounds: a writing owner still gets a written block (silence, or the offset).
    const int32_t n = m_blockFrames;
    const float step = (p1 - p0) * m_invBlockFrames;
    float d = p0;
    for (int32_t i = 0; i < n; ++i)
    {
        const float v = m_isModulator ? d : 0.0f;
        output[2 * i] = mix * output[2 * i] + v;
        output[2 * i + 1] = mix * output[2 * i + 1] + v;
        d += step;
    }
}
