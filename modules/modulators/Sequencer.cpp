/*
 * Turns held keys into the notes of a step pattern, block by block. ProcessEvents either passes
 * the events on when bypassed or hands the block to the base class, which alternates between
 * RunUntil, for the steps and note ends due so far, and HandleEvent, for the next input event. The
 * first key picks a pattern and schedules the first step; PlayStep then sounds a step, schedules
 * its end and its successor, and moves on through the pattern. Scheduled times count samples on
 * the stage's running clock, with -1 for nothing due, and become block offsets only when an event
 * is written.
 */
#include "modules/modulators/Sequencer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/MidiLayer.h"
#include "foundation/Random.h"
#include "engine/MidiSynthEngine.h"
#include "engine/RenderContext.h"
#include "engine/Tuning.h"
#include "modules/modulators/ArpeggiatorChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "samples/Scale.h"

namespace
{
// A sequence pattern's values: "bp", "sn", "en", "ns", then ten per step (v l s h t n m p q b),
// then two per step (r u), then "name".
constexpr int kPatternBp = 0;
constexpr int kPatternSn = 1;
constexpr int kPatternEn = 2;
constexpr int kPatternNs = 3;
constexpr int kFirstStep = 4;
constexpr int kStepFields = 10;
// 4 + 10 x 32 = 324; with 2 x 32 late values the count below comes to 388. The name behind them is
// not counted, as the sequencer does not read it.
constexpr int kFirstLateStep = kFirstStep + kStepFields * notesteps::kMaxSteps;
constexpr int kLateFields = 2;
constexpr int kPatternParameters = kFirstLateStep + kLateFields * notesteps::kMaxSteps;
constexpr const char* kStepLetters = "vlshtnmpqb";
constexpr const char* kLateLetters = "ru";
constexpr char kRows[6] = {'n', 'm', 'p', 'q', 'r', 'u'};

// Gives null for a missing node or key, and also for a parameter that is not modulateable.
CModulateableParameter* ModOf(CChunkInstance* node, const char* key)
{
    return node ? dynamic_cast<CModulateableParameter*>(node->FindParameter(key)) : nullptr;
}

uint8_t ClampNote(int note) { return static_cast<uint8_t>(std::clamp(note, 0, 127)); }

// The root's master sequence node, if the sequencer node is in a full tree.
CChunkInstance* FindMasterSequence(CChunkInstance* node)
{
    CChunkInstance* root = node ? node->GetTopmost() : nullptr;
    return root ? root->FindChild("MSA") : nullptr;
}
}  // namespace

CSequencer::CSequencer(CChunkInstance* node, int, CMidiLayer* layer, IRenderContext* context,
                       CMidiSynthEngine* engine)
    : CNoteStage(node, layer, context, engine)
{
    if (auto* seq = dynamic_cast<CSequencerChunkInstance*>(node))
    {
        m_bp = seq->FindParameter("bp");
        m_oc = seq->FindParameter("oc");
        m_vm = seq->FindParameter("vm");
        m_bt = seq->FindParameter("bt");
        m_md = seq->FindParameter("md");
        m_dr = ModOf(seq, "dr");
        m_gr = ModOf(seq, "gr");
        m_vl = ModOf(seq, "vl");
        m_vr = ModOf(seq, "vr");
        m_sw = ModOf(seq, "sw");
        m_sr = ModOf(seq, "sr");
        m_rn = seq->FindParameter("rn");
        m_ls = seq->FindParameter("ls");
        m_ns = seq->FindParameter("ns");
        m_sp = seq->FindParameter("sp");
        m_pm = seq->FindParameter("pm");
        m_cs = seq->FindParameter("cs");
        m_cn = seq->FindParameter("cn");
        m_patterns = seq->GetPatterns();
    }
    ResolveMasterSequence();
    m_drumMap = engine ? engine->GetDrumMap(0) : nullptr;
    m_octaveRange = 1;
    m_previousBypass = 1;
    SeedDraws(0x53455131u);
    Reset();
}

CSequencer::~CSequencer() = default;

// Searches once: the flag is set even when no master node is found, so later calls return at once.
void CSequencer::ResolveMasterSequence()
{
    if (m_masterResolved)
        return;
    if (CChunkInstance* master = FindMasterSequence(GetChunkInstance()))
    {
        m_masterPattern = master->FindParameter("cs");
        m_masterIgnore = master->FindParameter("mi");
    }
    m_masterResolved = true;
}

bool CSequencer::IsBypassed() const { return IntValue(m_bp) != 0; }

CChunkInstance* CSequencer::PatternAt(int index) const
{
    if (!m_patterns || index < 0 || index >= m_patterns->GetChildCount())
        return nullptr;
    CChunkInstance* pattern = m_patterns->GetChildAt(index);
    // The step accessors compute fixed list positions, so a node with fewer than 388 parameters is
    // treated as no pattern.
    return (pattern && pattern->GetParameterCount() >= kPatternParameters) ? pattern : nullptr;
}

CChunkInstance* CSequencer::LookUpPattern()
{
    // The editor, a preset load or a paste may replace the patterns: taken afresh each block.
    m_pattern = PatternAt(m_selected);
    // The selected index no longer names a usable pattern. With the selection gone PlayStep
    // returns without a new time, and RunUntil then stops the steps.
    if (!m_pattern && m_selected >= 0)
        Deselect();
    return m_pattern;
}

// Translates step and letter to a list position: 't' of step 2 is 4 + 2 x 10 + 4 = 28, 'u' of step
// 2 is 324 + 2 x 2 + 1 = 329. It reads through m_pattern, which must be set first; the step is
// clamped to 0-31.
CParameter* CSequencer::StepParameter(int step, char letter) const
{
    if (!m_pattern)
        return nullptr;
    step = std::clamp(step, 0, notesteps::kMaxSteps - 1);
    if (const char* p = std::strchr(kStepLetters, letter))
        return m_pattern->GetParameter(kFirstStep + step * kStepFields + int(p - kStepLetters));
    if (const char* p = std::strchr(kLateLetters, letter))
        return m_pattern->GetParameter(kFirstLateStep + step * kLateFields + int(p - kLateLetters));
    return nullptr;
}

int CSequencer::StepInt(int step, char letter) const { return IntValue(StepParameter(step, letter)); }

// Returns to the state before any key and puts the clock back to 0. It writes no events, so notes
// that still sound must be ended by the caller beforehand.
void CSequencer::Reset()
{
    m_noteOffTime = -1;
    m_nextStepStart = -1;
    m_heldCount = 0;
    m_stepsPlayed = 0;
    m_clock = 0;
    m_slide = m_previousSlide = 0;
    m_noteIndex = 0;
    m_octave = 0;
    m_lastChoice = -1;
    // A reset (a preset load among others) drops the selection without writing "cs": the node
    // keeps the value it was given, so a restored state saves the bytes it was restored from.
    m_selected = -1;
    // Rewinds step and slot as well. It ends in Deselect, which finds no selection to end and
    // therefore leaves "cs" alone.
    SelectPattern(-1);
    m_soundingCount = 0;
    std::fill(std::begin(m_soundingNotes), std::end(m_soundingNotes), int16_t(0));
    std::fill(std::begin(m_soundingChannels), std::end(m_soundingChannels), int16_t(0));
    m_candidateCount = 0;
}

void CSequencer::Deselect()
{
    // "cs" is stored with the preset: it changes when a selection ends, not on every block
    // without keys, so an instance that has not played keeps its stored value.
    const bool ended = m_selected >= 0;
    m_selected = -1;
    m_pattern = nullptr;
    m_stepCount = 0;
    if (m_cs && ended)
        m_cs->SetIntValue(-1); // a plain stored value, written without notifying anyone
}

// Takes a position in m_candidates, not a pattern number, and starts that pattern at its first
// step; a position past the end falls back to 0. The position is remembered even when the
// selection fails, since the "next" rules count on from it.
void CSequencer::SelectPattern(int candidate)
{
    m_step = 0;
    m_slotStart = 0;
    if (candidate >= m_candidateCount)
        candidate = 0;
    m_lastChoice = candidate;
    // No candidates (as after a reset): nothing to select.
    if (candidate < 0 || m_candidateCount <= 0)
    {
        Deselect();
        return;
    }
    m_selected = m_candidates[candidate];
    m_pattern = PatternAt(m_selected);
    if (!m_pattern)
    {
        Deselect();
        return;
    }
    m_stepCount = notesteps::StepCount(IntValue(m_ns));
    if (m_cs)
        m_cs->SetIntValue(m_selected);
    // The first step covers the swing slots from 0 up to its own slot count. StepInt reads through
    // m_pattern, so this has to follow the lookup above.
    m_slotEnd = notesteps::StepLength(StepInt(0, 'l')).slots;
}

bool CSequencer::IsPatternForced(int* index) const
{
    // The master value counts from 1, with 0 for no forcing: 3 forces index 2. The index is
    // written only when the answer is true.
    if (!m_masterPattern || m_masterPattern->GetValue() <= 0 || IsOn(m_masterIgnore))
        return false;
    *index = m_masterPattern->GetValue() - 1;
    return true;
}

// Lists the patterns a key may start, in collection order. A forced pattern becomes the only
// candidate, whatever its bypass and key range say. Otherwise both ends of the range count: with
// "sn" 36 and "en" 47, key 47 matches and 48 does not.
void CSequencer::FindCandidates(int key)
{
    m_candidateCount = 0;
    int forced = -1;
    if (IsPatternForced(&forced))
    {
        // A pattern number past this layer's patterns names nothing.
        if (PatternAt(forced))
            m_candidates[m_candidateCount++] = forced;
        return;
    }
    const int count = m_patterns ? m_patterns->GetChildCount() : 0;
    for (int i = 0; i < count && m_candidateCount < kMaxCandidates; ++i)
    {
        CChunkInstance* pattern = PatternAt(i);
        if (!pattern || IsOn(pattern->GetParameter(kPatternBp)))
            continue;
        if (IntValue(pattern->GetParameter(kPatternSn)) <= key && key <= IntValue(pattern->GetParameter(kPatternEn)))
            m_candidates[m_candidateCount++] = i;
    }
}

// Returns a position in the candidate list, or -1 for none. A single candidate is taken under
// whatever rule is set, even one the switch does not know.
int CSequencer::ChooseCandidate(int rule)
{
    if (m_candidateCount <= 0)
        return -1;
    if (m_candidateCount == 1)
        return 0;
    switch (rule)
    {
    case 0:
        return 0;
    case 1:
        // Takes turns from phrase to phrase, as Deselect leaves m_lastChoice in place: with three
        // candidates 0 leads to 1 and 2 back to 0.
        return (m_lastChoice + 1 >= m_candidateCount || m_lastChoice < 0) ? 0 : m_lastChoice + 1;
    case 2:
        // The mask keeps the number in 0-32767, so the remainder cannot be negative.
        return (VelmoraRand() & 0x7FFF) % m_candidateCount;
    default:
        return -1;
    }
}

// Called at the start of a block in which no key is held, so a change of these settings while keys
// are down waits until they are released.
void CSequencer::ReadPhraseSettings()
{
    m_octaveRange = std::max(0, IntValue(m_oc));
    m_mode = std::clamp(IntValue(m_md), 0, 3);
    m_rateIndex = IntValue(m_bt);
}

// Length of one pass in seconds, without swing. With 22050 samples per beat, 0.25 beats per step
// and 16 one-slot steps it is 16 x 5512.5 = 88200 samples, or 2 s at 44100. With nothing selected
// it selects the first candidate, which also writes "cs"; with no candidate the result is 0.
float CSequencer::GetPatternDuration()
{
    if (m_selected < 0)
        SelectPattern(0);
    CChunkInstance* pattern = PatternAt(m_selected);
    if (!pattern || m_sampleRate <= 0)
        return 0.0f;
    m_pattern = pattern;
    const int count = notesteps::StepCount(IntValue(pattern->GetParameter(kPatternNs)));
    const double step = GetSamplesPerBeat() * notesteps::BeatsPerStep(IntValue(m_bt));
    double samples = 0.0;
    for (int i = 0; i < count; ++i)
        samples += step * notesteps::StepLength(StepInt(i, 'l')).slots;
    return static_cast<float>(samples / m_sampleRate);
}

// A scale set in m_lockScale wins, together with its root key; otherwise the master scale applies,
// counted from 1 with 0 for none. Notes are stored before the lock, and PlayStep and
// EndSoundingNotes each apply it as they write.
int CSequencer::LockNote(int note) const
{
    if (!IsOn(m_ls))
        return note;
    const CScale* scale = m_lockScale;
    int rootKey = m_lockRootKey;
    if (!scale && m_context && m_engine)
    {
        const SMasterSettings& master = m_context->GetMasterSettings();
        scale = master.scale > 0 ? m_engine->GetScale(master.scale - 1) : nullptr;
        rootKey = 48 + master.scaleRoot;
    }
    return scale ? std::clamp(scale->QuantizeKey(note, rootKey), 0, 127) : note;
}

void CSequencer::PassThrough(const SMidiEvent& e, SNoteEvent* out, int* count) const
{
    Write(out, count, e.status, e.data1, e.data2, e.data3, e.sampleOffset, -1, -1, static_cast<int16_t>(m_selected),
          GetLegatoFlag());
}

// Takes a time relative to the block, not a clock time. It leaves m_soundingCount as it is:
// whoever calls it must clear the count or the pending note-off time.
void CSequencer::EndSoundingNotes(SNoteEvent* out, int* count, int64_t time, int velocity, int16_t tag)
{
    for (int s = 0; s < m_soundingCount; ++s)
        Write(out, count, static_cast<uint8_t>(kMidiNoteOff | (m_soundingChannels[s] & 15)),
              ClampNote(LockNote(m_soundingNotes[s])), static_cast<uint8_t>(std::clamp(velocity, 0, 127)), 0, time,
              -1, tag, static_cast<int16_t>(m_selected), 0);
}

void CSequencer::ProcessEvents(const SMidiEvent* input, int inputCount, SNoteEvent* output, int* outputCount)
{
    ResolveMasterSequence();
    // No key is down, so the last phrase is over and the settings of the next one can be read.
    if (m_heldCount == 0)
    {
        Deselect();
        ReadPhraseSettings();
    }
    LookUpPattern();
    *outputCount = 0;
    // With no pattern at all the sequencer has nothing to play: events pass as when bypassed.
    const bool noPatterns = !m_patterns || m_patterns->GetChildCount() == 0;
    const int bypass = (IntValue(m_bp) != 0 || noPatterns) ? 1 : 0;
    // Bypass was just switched on: the step's notes are ended at the start of the block, because
    // the scheduled note-off is not reached while bypassed.
    if (bypass && !m_previousBypass)
    {
        if (m_heldCount > 0 && m_stepVelocity > 0 && m_soundingCount > 0)
            EndSoundingNotes(output, outputCount, 0, 0, -1);
        m_soundingCount = 0;
    }
    // Bypass was just switched off: the held keys are forgotten and have to be struck again. This
    // comes before the block start is taken, so that the clock and the cleared times begin
    // together at 0.
    if (!bypass && m_previousBypass)
        Reset();
    m_blockStartClock = m_clock;
    m_previousBypass = bypass;

    if (bypass)
    {
        m_clock += m_blockLength;
        // Both settings are off at 0 and otherwise name a key 23 higher: 1 is key 24, 37 is key
        // 60. The first lets only that key through, the second replaces the key that is passed on.
        const int trigger = IntValue(m_cn) >= 1 ? IntValue(m_cn) + 23 : -1;
        const int root = IntValue(m_rn) >= 1 ? IntValue(m_rn) + 23 : -1;
        for (int i = 0; i < inputCount; ++i)
        {
            SMidiEvent e = input[i];
            // MIDI statuses below control change are the ones that carry a key in data1; the
            // others pass without the key test.
            if (e.status < kMidiControlChange)
            {
                if (trigger >= 0 && e.data1 != trigger)
                    continue;
                if (root >= 0)
                    e.data1 = static_cast<uint8_t>(std::clamp(root, 0, 127));
            }
            if ((e.status & kMidiKindMask) == kMidiNoteOn && e.data2 > 0)
            {
                e.data2 = static_cast<uint8_t>(ApplyVelocityCurve(e.data2));
                // The curve can bring a velocity down to 0, which MIDI reads as a note-off, so the
                // status is changed to say so.
                if (e.data2 == 0)
                    e.status = static_cast<uint8_t>(kMidiNoteOff | (e.status & kMidiChannelMask));
            }
            PassThrough(e, output, outputCount);
        }
        return;
    }

    // Worked out afresh for every block, so the steps follow the tempo during a phrase although
    // the rate index stays fixed.
    m_samplesPerStep = GetSamplesPerBeat() * notesteps::BeatsPerStep(m_rateIndex);
    m_lockToBeat = IsLockToBeatOn();
    RunBlockInTimeOrder(
        input, inputCount, [](const SMidiEvent& e) { return static_cast<int64_t>(e.sampleOffset); },
        [&](int64_t until) { RunUntil(until, output, outputCount); },
        [&](const SMidiEvent& e) { HandleEvent(e, output, outputCount); });
}

// Plays what is due from m_cursor up to, but not including, the given time, so an input event at
// the same sample is handled before the step. With the cursor at 0, a note-off at 30, a step at 50
// and the limit at 64, it writes the note-off, plays the step and stops at 64.
void CSequencer::RunUntil(int64_t until, SNoteEvent* out, int* count)
{
    while (m_cursor < until)
    {
        const bool gate = m_stepVelocity > 0 && m_noteOffTime >= m_cursor && m_noteOffTime < until;
        const bool step = m_nextStepStart >= m_cursor && m_nextStepStart < until;
        // At equal times the note-off goes first, so a repeated key is ended before it is struck
        // again.
        if (gate && (!step || m_noteOffTime <= m_nextStepStart))
        {
            EndSoundingNotes(out, count, m_noteOffTime - m_blockStartClock, m_stepVelocity,
                             static_cast<int16_t>(m_step));
            m_cursor = m_noteOffTime;
            // Cleared so that the loop does not find the same note-off again at the unmoved
            // cursor.
            m_noteOffTime = -1;
        }
        else if (step)
        {
            m_cursor = m_nextStepStart;
            PlayStep(out, count);
            // Nothing to play (no pattern or no key): the steps stop here.
            if (m_nextStepStart <= m_cursor)
                m_nextStepStart = -1;
        }
        else
        {
            m_cursor = until;
        }
    }
}

void CSequencer::HandleEvent(const SMidiEvent& e, SNoteEvent* out, int* count)
{
    int kind = e.status & kMidiKindMask;
    // By the MIDI convention a note-on with velocity 0 is a release.
    if (kind == kMidiNoteOn && e.data2 == 0)
        kind = kMidiNoteOff;
    const int channel = e.status & kMidiChannelMask;
    if (kind == kMidiNoteOn)
    {
        // Only a key that finds no selection picks a pattern; later keys of the phrase join the
        // running one. A key that selects nothing is not stored as held.
        if (m_selected < 0)
        {
            FindCandidates(e.data1);
            const int choice = ChooseCandidate(IntValue(m_sp));
            SelectPattern(choice);
            if (m_selected < 0)
                return; // no pattern plays this key
        }
        // Held keys stay distinct, so one release removes the whole entry.
        for (int i = 0; i < m_heldCount; ++i)
            if (m_heldNotes[i] == e.data1)
                return;
        const int velocity = ApplyVelocityCurve(e.data2);
        // Another key joins at the end of the list without restarting the steps. Beyond kMaxKeys
        // it is dropped.
        if (m_heldCount > 0)
        {
            if (m_heldCount < kMaxKeys)
            {
                m_heldNotes[m_heldCount] = e.data1;
                m_heldVelocities[m_heldCount] = static_cast<int16_t>(velocity);
                m_heldChannels[m_heldCount] = static_cast<int16_t>(channel);
                ++m_heldCount;
            }
            return;
        }
        const int64_t delay =
            m_lockToBeat ? LockToBeatDelay(e.sampleOffset, m_samplesPerStep, notesteps::BeatsPerStep(m_rateIndex)) : 0;
        if (m_selected >= 0)
        {
            // The first step falls on the key itself or, when locked to the beat, on the delayed
            // boundary: a key at offset 40 with a delay of 100 starts at block offset 140, which
            // may lie in a later block.
            m_nextStepStart = m_blockStartClock + static_cast<int64_t>(e.sampleOffset) + std::max<int64_t>(0, delay);
            m_noteOffTime = -1;
        }
        m_heldNotes[0] = e.data1;
        m_heldVelocities[0] = static_cast<int16_t>(velocity);
        m_heldChannels[0] = static_cast<int16_t>(channel);
        m_heldCount = 1;
        // Tells PlayStep that its next call opens a new phrase.
        m_noteIndex = -1;
        return;
    }
    if (kind == kMidiNoteOff)
    {
        int index = -1;
        for (int i = 0; i < m_heldCount && index < 0; ++i)
            if (m_heldNotes[i] == e.data1)
                index = i;
        // The release of a key that is not held goes out, since the key may have been passed on
        // during bypass or found no pattern.
        if (index < 0)
        {
            PassThrough(e, out, count);
            return;
        }
        // Letting go of any held key silences the current step, even while others stay down. If
        // its gate end still comes due, it writes nothing because the count is 0.
        if (m_stepVelocity > 0 && m_soundingCount > 0)
        {
            EndSoundingNotes(out, count, e.sampleOffset, 0, -1);
            m_soundingCount = 0;
        }
        // Closes the gap so that the remaining keys keep the order in which they were struck.
        for (int i = index; i + 1 < m_heldCount; ++i)
        {
            m_heldNotes[i] = m_heldNotes[i + 1];
            m_heldVelocities[i] = m_heldVelocities[i + 1];
            m_heldChannels[i] = m_heldChannels[i + 1];
        }
        if (--m_heldCount == 0)
        {
            Deselect();
            m_nextStepStart = -1;
            m_noteOffTime = -1;
        }
        return;
    }
    // Controllers and the like reach the voices once, through the first layer.
    if (GetLayerIndex() == 0)
        PassThrough(e, out, count);
}

// Sounds the current step and prepares the next one. Times, notes and velocity are settled first,
// then the position moves on, and the note-ons are written last, so a silent step still takes its
// time and advances the pattern.
void CSequencer::PlayStep(SNoteEvent* out, int* count)
{
    if (!m_pattern || m_heldCount <= 0)
        return;
    if (m_noteIndex == -1)
    {
        m_stepsPlayed = 0;
        m_step = 0;
        m_repeatsLeft = notesteps::StepLength(StepInt(0, 'l')).repeats;
        m_slotStart = 0;
        m_slotEnd = notesteps::StepLength(StepInt(0, 'l')).slots;
        m_noteIndex = 0;
        m_octave = 0;
    }
    if (m_mode == kModeNotes || m_mode == kModeNotesToo)
        m_noteIndex = 0;
    notesteps::WrapNotePosition(&m_noteIndex, &m_octave, m_heldCount, m_octaveRange);
    const int key = std::clamp(m_noteIndex, 0, m_heldCount - 1);
    // The slide of a step goes out with the notes of the following one: a slide set on step 2
    // marks the note-ons of step 3.
    m_previousSlide = m_slide;
    m_slide = (GetLegatoFlag() || IsOn(StepParameter(m_step, 's'))) ? 1 : 0;

    // This call and ComputeStepVelocity below draw from the same generator, so swapping them would
    // change the random sequence.
    const SStepTiming timing = ComputeStepTiming(StepInt(m_step, 'l'), m_slotStart, m_slotEnd, m_samplesPerStep,
                                                 UnitValue(StepParameter(m_step, 'h')), m_sw, m_sr, m_dr, m_gr);
    const int64_t stepStart = m_nextStepStart;
    // Both times count from the scheduled start: a step at 1000 with durations 5512 and 2756 ends
    // its notes at 3756 and is followed at 6512.
    m_noteOffTime = stepStart + timing.noteDuration;
    m_nextStepStart = stepStart + timing.stepDuration;

    m_soundingCount = 0;
    if (m_mode == kModeDrumMap)
    {
        // Without an installed drum map there is nothing to hit.
        const int entries = m_drumMap ? std::min(m_drumMap->count, kMaxStepNotes) : 0;
        const int32_t hits = StepParameter(m_step, 'b') ? StepParameter(m_step, 'b')->GetValue() : 0;
        for (int j = 0; j < entries; ++j)
        {
            // Bit j stands for entry j of the drum map: a value of 5 hits entries 0 and 2. The
            // notes come from the map alone, without root or octave.
            if (!(hits & (1 << j)))
                continue;
            m_soundingNotes[m_soundingCount] = ClampNote(m_drumMap->entryNotes[j]);
            m_soundingChannels[m_soundingCount] = m_heldChannels[0];
            ++m_soundingCount;
        }
    }
    else
    {
        const int rootOverride = IntValue(m_rn) >= 1 ? IntValue(m_rn) + 23 : -1;
        const int root = rootOverride >= 0 ? rootOverride : m_heldNotes[key];
        for (char row : kRows)
        {
            int v = StepInt(m_step, row);
            // This mode plays the root key alone: 25 means no transposition, and the other five
            // rows are left empty.
            if (m_mode == kModeDrumPart)
                v = row == 'n' ? 25 : 0;
            if (v <= 0)
                continue;
            // A row value counts semitones around 25, with 0 for an empty row: root 60, octave 1
            // and value 28 give 60 + 12 + 3 = 75.
            m_soundingNotes[m_soundingCount] = ClampNote(root + m_octave * 12 + v - 25);
            m_soundingChannels[m_soundingCount] = m_heldChannels[key];
            ++m_soundingCount;
        }
    }
    m_stepVelocity =
        ComputeStepVelocity(IntValue(m_vm), m_heldVelocities[key], UnitValue(StepParameter(m_step, 'v')),
                            UnitValue(StepParameter(m_step, 't')), m_vl, m_vr);
    // Kept for the note-ons below, because m_step moves on before they are written.
    const int played = m_step;

    ++m_stepsPlayed;
    // A step with three repeats comes through here three times, with the same swing slots, before
    // the position advances.
    if (--m_repeatsLeft <= 0)
    {
        // The pattern is through. The next one comes from the candidates found for the phrase's
        // first key, by "pm" rather than the start rule "sp".
        if (++m_step >= m_stepCount)
        {
            const int keep = m_lastChoice;
            int forced = -1;
            int choice;
            if (IsPatternForced(&forced) || m_candidateCount == 1)
                choice = keep;
            else if (m_candidateCount == 0)
                choice = -1;
            else
            {
                switch (IntValue(m_pm))
                {
                case 1:
                    choice = (keep + 1 >= m_candidateCount || keep < 0) ? 0 : keep + 1;
                    break;
                case 2:
                    choice = (VelmoraRand() & 0x7FFF) % m_candidateCount;
                    break;
                default:
                    // Any other rule keeps the pattern: a held key always needs one.
                    choice = keep;
                    break;
                }
            }
            // Needed even when the pattern stays the same, as it rewinds to step 0 and slot 0.
            SelectPattern(choice);
            if (m_mode == kModeNotes || m_mode == kModeNotesToo)
            {
                // In the note modes each pass through a pattern climbs an octave: a range of 2
                // gives 0, 1, 2 and then 0 again.
                if (++m_octave > m_octaveRange)
                    m_octave = 0;
            }
        }
        else
        {
            // The next step's slots begin where this one's end: after a one-slot step, a two-slot
            // step covers 1 to 3.
            m_slotStart = m_slotEnd;
            m_slotEnd += notesteps::StepLength(StepInt(m_step, 'l')).slots;
        }
        m_repeatsLeft = notesteps::StepLength(StepInt(m_step, 'l')).repeats;
    }

    // The silent step is already scheduled and counted. RunUntil and HandleEvent test the same
    // velocity, so no note-offs follow for notes that were not started.
    if (m_stepVelocity <= 0)
        return;
    for (int s = 0; s < m_soundingCount; ++s)
        Write(out, count, static_cast<uint8_t>(kMidiNoteOn | (m_soundingChannels[s] & 15)),
              ClampNote(LockNote(m_soundingNotes[s])), static_cast<uint8_t>(m_stepVelocity), 0,
              stepStart - m_blockStartClock, -1, static_cast<int16_t>(played), static_cast<int16_t>(m_selected),
              m_previousSlide);
}
