/*
 * Turns held keys into a stepped stream of notes. ProcessEvents merges the input with the
 * arpeggiator's own schedule: HandleEvent keeps the list of held keys, while RunUntil moves
 * m_cursor from one gate end or step to the next and writes the notes due in between. StartPattern
 * and AdvanceStep choose the key and octave and then set the next times, which are absolute sample
 * counts; written events carry times relative to the block start. Notes that were started are
 * remembered, so their note-offs match even after the keys have changed.
 */
#include "modules/modulators/Arpeggiator.h"

#include <algorithm>
#include <cmath>

#include "engine/MidiLayer.h"
#include "foundation/Random.h"
#include "modules/modulators/ArpeggiatorChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"

namespace
{
// Parameter positions in the arpeggiator node, in binding order.
enum
{
    kBp = 0,
    kOc = 1,
    kVm = 2,
    kBt = 3,
    kMd = 4,
    kDr = 5,
    kGr = 6,
    kVl = 8,
    kVr = 9,
    kSw = 11,
    kSr = 12,
    kSt = 19,
    kTr = 20,
};

// A pattern's values: "bp", "sn", "en", "ns", then six per step.
constexpr int kPatternNs = 3;
// A step's value sits at 4 + step * 6 + field: the hold value of step 2 is parameter 4 + 12 + 4 =
// 20.
constexpr int kFirstStep = 4;
constexpr int kStepFields = 6;
constexpr int kPatternParameters = kFirstStep + kStepFields * notesteps::kMaxSteps;
enum
{
    kVelocity = 0,
    kLength = 1,
    kNoteRule = 2,
    kSlide = 3,
    kHold = 4,
    kTrigger = 5,
};

// Null for a null node and for a parameter that is not modulateable.
CModulateableParameter* ModAt(CChunkInstance* node, int index)
{
    return node ? dynamic_cast<CModulateableParameter*>(node->GetParameter(index)) : nullptr;
}

// Out-of-range notes stick to the nearest end: key 120 one octave up is 132 and plays as 127.
// Chord releases clamp the same way as note-ons, otherwise they would not find the sounding note.
uint8_t ClampNote(int note) { return static_cast<uint8_t>(std::clamp(note, 0, 127)); }
}  // namespace

CArpeggiator::CArpeggiator(CChunkInstance* node, int, CMidiLayer* layer, IRenderContext* context,
                           CMidiSynthEngine* engine)
    : CNoteStage(node, layer, context, engine)
{
    if (auto* arp = dynamic_cast<CArpeggiatorChunkInstance*>(node))
    {
        m_bp = arp->GetParameter(kBp);
        m_oc = arp->GetParameter(kOc);
        m_vm = arp->GetParameter(kVm);
        m_bt = arp->GetParameter(kBt);
        m_md = arp->GetParameter(kMd);
        m_dr = ModAt(arp, kDr);
        m_gr = ModAt(arp, kGr);
        m_vl = ModAt(arp, kVl);
        m_vr = ModAt(arp, kVr);
        m_sw = ModAt(arp, kSw);
        m_sr = ModAt(arp, kSr);
        m_st = ModAt(arp, kSt);
        m_tr = ModAt(arp, kTr);
        m_patterns = arp->GetPatterns();
    }
    m_octaveRange = 1;
    // Counts as bypassed before the first block, so the first active block goes through Reset.
    m_previousBypass = 1;
    SeedDraws(0x41525031u);
    Reset();
}

CArpeggiator::~CArpeggiator() = default;

CChunkInstance* CArpeggiator::LookUpPattern()
{
    // The editor, a preset load or a paste may replace the patterns: taken afresh each block.
    CChunkInstance* pattern = (m_patterns && m_patterns->GetChildCount() > 0) ? m_patterns->GetChildAt(0) : nullptr;
    // A pattern with too few values is treated as none, which keeps each index that StepParameter
    // builds inside the pattern.
    if (pattern && pattern->GetParameterCount() < kPatternParameters)
        pattern = nullptr;
    m_pattern = pattern;
    return pattern;
}

CParameter* CArpeggiator::StepParameter(int step, int field) const
{
    if (!m_pattern)
        return nullptr;
    step = std::clamp(step, 0, notesteps::kMaxSteps - 1);
    return m_pattern->GetParameter(kFirstStep + step * kStepFields + field);
}

int CArpeggiator::StepInt(int step, int field) const { return IntValue(StepParameter(step, field)); }

bool CArpeggiator::IsBypassed() const { return IntValue(m_bp) != 0; }

int64_t CArpeggiator::GetChordTime(int key) const
{
    // Chord times are stored for the first kChordTimes keys; later keys share the last entry.
    return key < 0 ? -1 : m_chordTimes[std::min(key, kChordTimes - 1)];
}

void CArpeggiator::Reset()
{
    m_heldCount = 0;
    m_soundingCount = 0;
    std::fill(std::begin(m_soundingNotes), std::end(m_soundingNotes), int16_t(0));
    std::fill(std::begin(m_soundingChannels), std::end(m_soundingChannels), int16_t(0));
    m_clock = 0;
    // -1 means nothing is scheduled. RunUntil accepts only times at or after m_cursor, so such an
    // entry is not picked up.
    m_noteOffTime = -1;
    m_stepStart = -1;
    m_nextStepStart = -1;
    m_stepsPlayed = 0;
    m_direction = 0;
    m_slide = m_previousSlide = 0;
    m_noteIndex = -1;
    m_step = 0;
    m_slotStart = 0;
    m_pendingStart = false;
    // Has to come before StepInt, which reads through m_pattern.
    LookUpPattern();
    m_slotEnd = notesteps::StepLength(StepInt(0, kLength)).slots;
}

// Called only while no key is held, so mode, octave range, rate and step count stay fixed for a
// whole phrase. The values of the single steps are read live as each one is reached.
void CArpeggiator::ReadPhraseSettings()
{
    m_mode = std::clamp(IntValue(m_md), 0, 8);
    m_octaveRange = std::max(0, IntValue(m_oc));
    m_rateIndex = IntValue(m_bt);
    const int ns = m_pattern ? IntValue(m_pattern->GetParameter(kPatternNs)) : 0;
    m_stepCount = notesteps::StepCount(ns);
    m_capped = notesteps::IsStepCountCapped(ns);
}

float CArpeggiator::GetPatternDuration()
{
    if (!LookUpPattern() || m_sampleRate <= 0)
        return 0.0f;
    const int count = notesteps::StepCount(IntValue(m_pattern->GetParameter(kPatternNs)));
    const double step = GetSamplesPerBeat() * notesteps::BeatsPerStep(IntValue(m_bt));
    // Example: 24000 samples per beat, a quarter beat per step and 16 steps of one slot give 16 *
    // 6000 = 96000 samples, or 2 seconds at 48000.
    double samples = 0.0;
    for (int i = 0; i < count; ++i)
        samples += step * notesteps::StepLength(StepInt(i, kLength)).slots;
    return static_cast<float>(samples / m_sampleRate);
}

void CArpeggiator::PassThrough(const SNoteEvent& e, SNoteEvent* out, int* count) const
{
    Write(out, count, e.status, e.data1, e.data2, e.data3, e.time, -1, e.sequencerStep, e.sequencerPattern,
          GetLegatoFlag());
}

void CArpeggiator::ProcessEvents(const SNoteEvent* input, int inputCount, SNoteEvent* output, int* outputCount)
{
    LookUpPattern();
    if (m_heldCount == 0)
        ReadPhraseSettings();
    *outputCount = 0;
    // Without a pattern the arpeggiator has nothing to play: events pass as when bypassed.
    const int bypass = (IntValue(m_bp) != 0 || !m_pattern) ? 1 : 0;
    if (bypass && !m_previousBypass)
    {
        // Going into bypass ends the sounding notes at the start of the block, since no later gate
        // end will be processed for them.
        if (m_heldCount > 0 && m_stepVelocity > 0)
            EndSoundingNotes(output, outputCount, 0, -1);
        m_soundingCount = 0;
    }
    if (!bypass && m_previousBypass)
        Reset();
    m_blockStartClock = m_clock;
    m_previousBypass = bypass;

    if (bypass)
    {
        // This path returns before the time-ordered run below, so it moves the clock itself.
        m_clock += m_blockLength;
        for (int i = 0; i < inputCount; ++i)
        {
            // A copy, because a note-on with velocity 0 is rewritten as a note-off on the same
            // channel.
            SNoteEvent e = input[i];
            // Velocities arrive already curved (by the sequencer): taken as they come.
            if ((e.status & kMidiKindMask) == kMidiNoteOn && e.data2 == 0)
                e.status = static_cast<uint8_t>(kMidiNoteOff | (e.status & kMidiChannelMask));
            PassThrough(e, output, outputCount);
        }
        return;
    }

    // Taken anew each block, so a tempo change reaches the next computed step; times already
    // scheduled stay as they are.
    m_samplesPerStep = GetSamplesPerBeat() * notesteps::BeatsPerStep(m_rateIndex);
    m_lockToBeat = IsLockToBeatOn();
    // Everything happens in time order, to the sample: input events, pattern start, gate ends,
    // steps and note-ons. At equal times an input event comes first. So the stream is the same
    // whatever the host block and sub-block sizes.
    RunBlockInTimeOrder(
        input, inputCount, [](const SNoteEvent& e) { return e.time; },
        [&](int64_t until) { RunUntil(until, output, outputCount); },
        [&](const SNoteEvent& e) { HandleEvent(e, output, outputCount); });
}

void CArpeggiator::RunUntil(int64_t until, SNoteEvent* out, int* count)
{
    // Each pass handles the earliest item in the half-open span from m_cursor to until and moves
    // the cursor there. Anything due exactly at until waits for the next call, after the input
    // event at that time.
    while (m_cursor < until)
    {
        // The strict comparison lets all keys that arrive at the first key's time join the list
        // before the pattern starts.
        if (m_pendingStart && m_blockStartClock + m_firstKeyTime < until)
        {
            m_pendingStart = false;
            if (m_heldCount > 0)
            {
                m_stepStart = m_blockStartClock + m_firstKeyTime + m_startDelay;
                m_strumSpacing = DrawStrumSpacing();
                StartPattern();
            }
            m_cursor = std::max(m_cursor, m_blockStartClock + m_firstKeyTime);
        }
        const bool gate = m_stepVelocity > 0 && m_noteOffTime >= m_cursor && m_noteOffTime < until;
        const bool step = m_heldCount > 0 && m_nextStepStart >= m_cursor && m_nextStepStart < until;
        // On a tie the gate goes first: with both at sample 6000 the old note ends before the new
        // step can start the same pitch again.
        if (gate && (!step || m_noteOffTime <= m_nextStepStart))
        {
            // Strummed notes due before the gate ends start first, so the gate ends them too.
            WriteNoteOns(out, count, m_cursor, m_noteOffTime);
            EndSoundingNotes(out, count, m_noteOffTime - m_blockStartClock, static_cast<int16_t>(m_step));
            m_cursor = m_noteOffTime;
            m_noteOffTime = -1;
        }
        else if (step)
        {
            // Must run before AdvanceStep, which overwrites the step start, gate end and chord
            // times these notes depend on.
            WriteNoteOns(out, count, m_cursor, m_nextStepStart);
            m_cursor = m_nextStepStart;
            AdvanceStep();
        }
        else
        {
            WriteNoteOns(out, count, m_cursor, until);
            m_cursor = until;
        }
    }
}

// A draw of 1 spaces chord keys an eighth of a step apart: 750 samples when a step is 6000 long.
double CArpeggiator::DrawStrumSpacing() { return DrawIn(m_st, m_tr) * m_samplesPerStep * 0.125; }

int CArpeggiator::FindKey(int note) const
{
    for (int i = 0; i < m_heldCount; ++i)
        if (m_heldNotes[i] == note)
            return i;
    return -1;
}

void CArpeggiator::AddKey(int note, int velocity, int channel, bool chordJoin, int64_t absoluteTime)
{
    // A key over the limit is dropped; its note-off later finds no entry and is passed through.
    if (m_heldCount >= kMaxKeys)
        return;
    // Keys are kept in ascending order: 64 added to 60 and 67 goes to index 1 and moves 67 to
    // index 2. As-played mode appends instead, and so does a key joining a running chord, because
    // inserting it would shift the other keys away from their chord times.
    int at = m_heldCount;
    if (!chordJoin && m_mode != kModeAsPlayed)
    {
        at = 0;
        while (at < m_heldCount && m_heldNotes[at] <= note)
            ++at;
        for (int i = m_heldCount; i > at; --i)
        {
            m_heldNotes[i] = m_heldNotes[i - 1];
            m_heldVelocities[i] = m_heldVelocities[i - 1];
            m_heldChannels[i] = m_heldChannels[i - 1];
        }
    }
    m_heldNotes[at] = static_cast<int16_t>(note);
    m_heldVelocities[at] = static_cast<int16_t>(velocity);
    m_heldChannels[at] = static_cast<int16_t>(channel);
    ++m_heldCount;
    // Keys past the 16th share the 16th's start time and leave it as it is.
    if (chordJoin && at < kChordTimes)
        m_chordTimes[at] = std::max({m_chordTimes[at], absoluteTime, m_cursor});
}

void CArpeggiator::RemoveKey(int index)
{
    for (int i = index; i + 1 < m_heldCount; ++i)
    {
        m_heldNotes[i] = m_heldNotes[i + 1];
        m_heldVelocities[i] = m_heldVelocities[i + 1];
        m_heldChannels[i] = m_heldChannels[i + 1];
    }
    // The times move down with the keys, so a key that has not started yet in this step keeps its
    // own start.
    for (int i = index; i + 1 < kChordTimes; ++i)
        m_chordTimes[i] = m_chordTimes[i + 1];
    --m_heldCount;
}

void CArpeggiator::HandleEvent(const SNoteEvent& e, SNoteEvent* out, int* count)
{
    const int kind = e.status & kMidiKindMask;
    const int channel = e.status & kMidiChannelMask;
    if (kind == kMidiNoteOn && e.data2 > 0)
    {
        // The first key only records itself and marks the start as pending; RunUntil starts the
        // pattern once time has passed this event.
        if (m_heldCount == 0)
        {
            m_startDelay = m_lockToBeat
                               ? LockToBeatDelay(e.time, m_samplesPerStep, notesteps::BeatsPerStep(m_rateIndex))
                               : 0;
            m_firstKeyTime = e.time;
            m_pendingStart = true;
            m_heldNotes[0] = e.data1;
            m_heldVelocities[0] = e.data2;
            m_heldChannels[0] = static_cast<int16_t>(channel);
            m_heldCount = 1;
            return;
        }
        // A repeated note-on for a held key is ignored, so each pitch is listed once.
        if (FindKey(e.data1) >= 0)
            return;
        // A key after the phrase started joins the chord; one at the first key's time is part of it.
        const bool chordJoin = m_mode == kModeChord && !m_pendingStart;
        AddKey(e.data1, e.data2, channel, chordJoin, m_blockStartClock + e.time);
        return;
    }
    if (kind == kMidiNoteOff || kind == kMidiNoteOn)
    {
        const int index = FindKey(e.data1);
        // The key is not in the list, for example because it was pressed during bypass and Reset
        // cleared the list afterwards. Its note-on went straight through, so the note-off has to
        // as well.
        if (index < 0)
        {
            PassThrough(e, out, count);
            return;
        }
        if (m_stepVelocity > 0)
        {
            if (m_mode == kModeChord)
            {
                // In a chord only the released key's own note stops, found by the pitch it has in
                // the current octave; the others last until the gate ends.
                const int note = ClampNote(m_octave * 12 + m_heldNotes[index]);
                for (int s = 0; s < m_soundingCount; ++s)
                {
                    if (m_soundingNotes[s] != note)
                        continue;
                    Write(out, count, static_cast<uint8_t>(kMidiNoteOff | (m_heldChannels[index] & 15)),
                          static_cast<uint8_t>(note), 0, 0, e.time, -1, -1, -1, 0);
                    for (int k = s; k + 1 < m_soundingCount; ++k)
                    {
                        m_soundingNotes[k] = m_soundingNotes[k + 1];
                        m_soundingChannels[k] = m_soundingChannels[k + 1];
                    }
                    --m_soundingCount;
                    break;
                }
            }
            else if (m_heldCount == 1)
            {
                // The last key up cuts the note at once. With other keys still held it sounds
                // until its gate ends.
                EndSoundingNotes(out, count, e.time, -1);
            }
        }
        RemoveKey(index);
        // The stale m_nextStepStart does no harm: steps need a held key, and the next first key
        // runs StartPattern, which replaces it.
        if (m_heldCount == 0)
        {
            m_noteOffTime = -1;
            m_stepStart = -1;
            m_pendingStart = false;
        }
        return;
    }
    // Controllers and the like reach the voices once, through the first layer.
    if (GetLayerIndex() == 0)
        PassThrough(e, out, count);
}

void CArpeggiator::EndSoundingNotes(SNoteEvent* out, int* count, int64_t time, int16_t tag)
{
    for (int s = 0; s < m_soundingCount; ++s)
        Write(out, count, static_cast<uint8_t>(kMidiNoteOff | (m_soundingChannels[s] & 15)),
              static_cast<uint8_t>(m_soundingNotes[s]), 0, 0, time, tag, -1, -1, 0);
    m_soundingCount = 0;
}

void CArpeggiator::ApplyNoteRule(int rule)
{
    // Rules 0 to 3 set the position outright, 4 draws it, and 5 to 9 move it by -2 to +2. The
    // index may leave the key list here, so callers run WrapNotePosition next. The conditions in
    // rule 4 avoid a modulo by zero.
    switch (notesteps::ClampNoteRule(rule))
    {
    case 0:
        m_noteIndex = 0;
        m_octave = 0;
        break;
    case 1:
        m_noteIndex = 1;
        m_octave = 0;
        break;
    case 2:
        m_noteIndex = 2;
        m_octave = 0;
        break;
    case 3:
        m_noteIndex = m_heldCount - 1;
        m_octave = m_octaveRange;
        break;
    case 4:
        m_noteIndex = m_heldCount > 0 ? VelmoraRand() % m_heldCount : 0;
        m_octave = m_octaveRange > 0 ? VelmoraRand() % m_octaveRange : 0;
        break;
    case 5:
        m_noteIndex -= 2;
        break;
    case 6:
        m_noteIndex -= 1;
        break;
    case 7:
        break;
    case 8:
        m_noteIndex += 1;
        break;
    default:
        m_noteIndex += 2;
        break;
    }
}

void CArpeggiator::RestartNotePosition()
{
    // Downward modes begin on the highest key in the top octave: with three keys and range 1 that
    // is index 2, octave 1.
    if (m_mode == kModeDown || m_mode == kModeDownUp || m_mode == kModeDownUpRepeat)
    {
        m_noteIndex = m_heldCount - 1;
        m_octave = m_octaveRange;
        m_direction = -1;
    }
    else
    {
        m_noteIndex = 0;
        m_octave = 0;
        m_direction = 1;
    }
}

// Needs the final note position, since the velocity is based on the key at m_noteIndex. Call it
// after WrapNotePosition and before using the durations.
void CArpeggiator::ComputeStep()
{
    const SStepTiming timing =
        ComputeStepTiming(StepInt(m_step, kLength), m_slotStart, m_slotEnd, m_samplesPerStep,
                          UnitValue(StepParameter(m_step, kHold)), m_sw, m_sr, m_dr, m_gr);
    m_stepDuration = timing.stepDuration;
    m_noteDuration = timing.noteDuration;
    // The inner max keeps the upper bound from going below 0 when no key is held.
    const int key = std::clamp(m_noteIndex, 0, std::max(0, m_heldCount - 1));
    m_stepVelocity = ComputeStepVelocity(IntValue(m_vm), m_heldVelocities[key], UnitValue(StepParameter(m_step, kVelocity)),
                                         UnitValue(StepParameter(m_step, kTrigger)), m_vl, m_vr);
}

void CArpeggiator::SetChordTimes()
{
    // Computed from the step start rather than added up, so rounding does not build up: start 1000
    // and spacing 750.5 give 1000, 1750 and 2501.
    for (int k = 0; k < kChordTimes; ++k)
        m_chordTimes[k] = static_cast<int64_t>(std::floor(static_cast<double>(m_stepStart) + k * m_strumSpacing));
}

// The caller must have set m_stepStart and m_strumSpacing, because the gate end, the next step and
// the chord times are derived from them.
void CArpeggiator::StartPattern()
{
    m_step = m_previousStep = 0;
    m_slotStart = 0;
    m_slotEnd = notesteps::StepLength(StepInt(0, kLength)).slots;
    m_stepsPlayed = 0;
    m_repeatsLeft = notesteps::StepLength(StepInt(0, kLength)).repeats;
    switch (m_mode)
    {
    case kModePattern:
        ApplyNoteRule(StepInt(0, kNoteRule));
        break;
    case kModeChord:
        m_noteIndex = 0;
        m_octave = 0;
        break;
    default:
        RestartNotePosition();
        break;
    }
    notesteps::WrapNotePosition(&m_noteIndex, &m_octave, m_heldCount, m_octaveRange);
    m_previousSlide = m_slide;
    m_slide = (GetLegatoFlag() || IsOn(StepParameter(0, kSlide))) ? 1 : 0;
    ComputeStep();
    m_noteOffTime = m_stepStart + m_noteDuration;
    m_nextStepStart = m_stepStart + m_stepDuration;
    SetChordTimes();
}

void CArpeggiator::AdvanceStep()
{
    ++m_stepsPlayed;
    // While repeats remain, position, velocity and durations are left alone, so the same note
    // plays again. With 3 repeats the counter goes 2, 1, 0 and the third call moves on.
    if (--m_repeatsLeft <= 0)
    {
        m_previousStep = m_step;
        if (++m_step >= m_stepCount)
        {
            m_step = 0;
            m_slotStart = 0;
            m_slotEnd = notesteps::StepLength(StepInt(0, kLength)).slots;
            m_strumSpacing = DrawStrumSpacing();
            if (m_mode == kModeChord)
            {
                // A chord climbs one octave per pass through the pattern; with range 1 the octaves
                // run 0, 1, 0.
                if (++m_octave > m_octaveRange)
                    m_octave = 0;
            }
            else if (m_mode >= kModeUp && !m_capped)
            {
                RestartNotePosition();
                // Back to 0 so that the movement below is skipped and the new pass really begins
                // on the restarted position. A capped pattern does not restart; its run continues
                // across the loop.
                m_stepsPlayed = 0;
            }
        }
        else
        {
            // Slots run on from step to step: lengths 1 and 2 cover 0 to 1, then 1 to 3.
            m_slotStart = m_slotEnd;
            m_slotEnd += notesteps::StepLength(StepInt(m_step, kLength)).slots;
        }
        m_repeatsLeft = notesteps::StepLength(StepInt(m_step, kLength)).repeats;
        // The slide of the step being left goes out with the next note-on, so a slide belongs to
        // the transition into the following note.
        m_previousSlide = m_slide;
        m_slide = (GetLegatoFlag() || IsOn(StepParameter(m_step, kSlide))) ? 1 : 0;

        // Both ends are judged before the position moves. With a single key and range 0 they are
        // true together.
        const bool top = m_octave == m_octaveRange && m_noteIndex == m_heldCount - 1;
        const bool bottom = m_octave == 0 && m_noteIndex == 0;
        if (m_mode == kModePattern)
        {
            ApplyNoteRule(StepInt(m_step, kNoteRule));
        }
        else if (m_stepsPlayed >= 1)
        {
            switch (m_mode)
            {
            case kModeUp:
            case kModeDown:
            case kModeAsPlayed:
                m_noteIndex += m_direction;
                break;
            case kModeUpDown:
            case kModeDownUp:
                // End notes play once per turn: keys A, B, C with range 0 give A B C B A B.
                if (m_direction > 0 && top)
                {
                    m_noteIndex -= 1;
                    m_direction = -1;
                }
                else
                {
                    if (m_direction < 0 && bottom)
                        m_direction = 1;
                    m_noteIndex += m_direction;
                }
                break;
            case kModeUpDownRepeat:
            case kModeDownUpRepeat:
                // End notes play twice: direction 0 holds the position for one step before
                // turning, so A, B, C with range 0 give A B C C B A A B.
                if (m_direction > 0 && top)
                    m_direction = 0;
                else if (m_direction == 0 && top)
                {
                    m_noteIndex -= 1;
                    m_direction = -1;
                }
                else if (m_direction < 0 && bottom)
                    m_direction = 0;
                else if (m_direction == 0 && bottom)
                {
                    m_noteIndex += 1;
                    m_direction = 1;
                }
                else
                    m_noteIndex += m_direction;
                break;
            default:
                break;
            }
        }
        notesteps::WrapNotePosition(&m_noteIndex, &m_octave, m_heldCount, m_octaveRange);
        ComputeStep();
    }
    // Uses the old m_nextStepStart, which is this step's start, so it has to precede the two lines
    // below. Building on scheduled times instead of m_cursor keeps the steps from drifting.
    m_noteOffTime = m_nextStepStart + m_noteDuration;
    m_stepStart = m_nextStepStart;
    m_nextStepStart += m_stepDuration;
    // Replaces all chord times, so a key that joined late lines up with the strum from this step
    // on.
    SetChordTimes();
}

void CArpeggiator::WriteNoteOns(SNoteEvent* out, int* count, int64_t from, int64_t to)
{
    if (m_heldCount <= 0 || m_stepStart < 0)
        return;
    // A start at or after the gate end is dropped for this step: with spacing 750 and a gate end
    // at 2000, keys at 0, 750 and 1500 sound and one at 2250 does not.
    auto due = [&](int64_t t) { return t >= from && t < to && t < m_noteOffTime; };
    if (m_mode == kModeChord)
    {
        for (int i = 0; i < m_heldCount; ++i)
        {
            const int64_t t = GetChordTime(i);
            if (!due(t) || m_stepVelocity <= 0 || m_soundingCount >= kMaxKeys)
                continue;
            const uint8_t note = ClampNote(m_octave * 12 + m_heldNotes[i]);
            const int channel = m_heldChannels[i] & 15;
            // Only a note that was really written is remembered, so no note-off goes out for a
            // note that never started.
            if (!Write(out, count, static_cast<uint8_t>(kMidiNoteOn | channel), note,
                       static_cast<uint8_t>(m_stepVelocity), 0, std::max<int64_t>(0, t - m_blockStartClock),
                       static_cast<int16_t>(m_step), -1, -1, 0))
                continue;
            m_soundingNotes[m_soundingCount] = note;
            m_soundingChannels[m_soundingCount] = static_cast<int16_t>(channel);
            ++m_soundingCount;
        }
        return;
    }
    if (!due(m_stepStart) || m_stepVelocity <= 0)
        return;
    // Keys may have been released since the position was computed, so the index is limited again
    // to the current list.
    const int key = std::clamp(m_noteIndex, 0, m_heldCount - 1);
    const uint8_t note = ClampNote(m_octave * 12 + m_heldNotes[key]);
    const int channel = m_heldChannels[key] & 15;
    if (!Write(out, count, static_cast<uint8_t>(kMidiNoteOn | channel), note, static_cast<uint8_t>(m_stepVelocity), 0,
               std::max<int64_t>(0, m_stepStart - m_blockStartClock), static_cast<int16_t>(m_step), -1, -1,
               m_previousSlide))
        return;
    // Outside chord mode one note is tracked at a time, always in entry 0.
    m_soundingNotes[0] = note;
    m_soundingChannels[0] = static_cast<int16_t>(channel);
    m_soundingCount = 1;
}
