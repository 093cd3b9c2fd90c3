// Previews of the synth instance: playback of a decoded preview file or an audio clip mixed into
// the output, the preview chord the instance plays and captures itself, and the preset tools
// that render the preview chord to measure the preset's level or to write a raw preview file.
#include "engine/MidiSynthPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <strings.h>

#include "dsp/AudioBuffer.h"
#include "dsp/TableBuilders.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPluginShared.h"
#include "foundation/Files.h"
#include "foundation/Numeric.h"
#include "foundation/Stream.h"
#include "foundation/WorkerThread.h"
#include "presettree/ChunkInstance.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "samples/OggVorbisFile.h"

using namespace MidiSynthPluginShared;

namespace
{
// Floats per channel of a preview buffer: the frames, a zero guard frame that the interpolation
// of the last frame reads, and padding that keeps the right channel aligned.
constexpr int kChannelStride = CMidiSynthPlugin::kPreviewFrames + 16;
// Size in bytes, so the 16-bit read buffer holds 2048 samples, which is 1024 stereo frames per
// read.
constexpr int kOggReadBytes = 4096;

// The gain of a setting's step 0..3: 3 dB per step, step 0 at -12 dB.
float StepGain(CMidiSynthEngine* engine, int setting)
{
    const int step = std::clamp(GlobalSetting(engine, setting), 0, 3);
    // At step 3 the exponent is 0.45 - 0.6 = -0.15, a gain of about 0.71, so even the highest step
    // stays below unity.
    return std::pow(10.0f, static_cast<float>(step) * 0.15f - 0.6f);
}

// The root's preview values are whole numbers in the parameters' 7-bit units.
int Units(const CParameter* p, int fallback) { return p ? p->GetIntValue() : fallback; }

// Writes a value given in 7-bit units as a fraction of the parameter's full scale. A null
// parameter is skipped, so callers can pass an unresolved pointer straight in.
void SetUnits(CParameter* p, int units)
{
    if (p)
        p->SetValue(static_cast<float>(units * 128) / static_cast<float>(kParameterFullScale), false, false);
}

// The comparison ignores case, so the category prefix "BAS" also matches a text such as "Bass".
bool StartsWith(const char* text, const char* prefix) { return strncasecmp(text, prefix, std::strlen(prefix)) == 0; }

// Returns the new event count, which callers feed into the next call. An event that does not fit
// is dropped and leaves the count as it was.
int AppendEvent(SMidiEvent* events, int count, uint8_t status, int data1, int data2, uint32_t offset)
{
    // An out-of-range note is dropped rather than clamped, because a clamped chord tone would
    // sound at the wrong pitch. A major chord on 124 needs 128 and 131, so the root alone remains.
    if (count >= CMidiSynthPlugin::kEventCapacity || data1 < 0 || data1 > 127)
        return count;
    events[count] = MakeMidiEvent(status, static_cast<uint8_t>(data1), static_cast<uint8_t>(std::clamp(data2, 0, 127)),
                                  offset);
    return count + 1;
}

// The note, and for a major (1) or minor (2) chord type its third and fifth.
int AppendChord(SMidiEvent* events, int count, int note, int type, int velocity, bool on, uint32_t offset)
{
    const uint8_t status = on ? kMidiNoteOn : kMidiNoteOff;
    const int value = on ? velocity : 0;
    count = AppendEvent(events, count, status, note, value, offset);
    if (type == 1 || type == 2)
    {
        // The third lies 4 semitones up for major and 3 for minor, the fifth 7 in both. Note 60
        // with type 1 gives 60, 64 and 67.
        count = AppendEvent(events, count, status, note + (type == 1 ? 4 : 3), value, offset);
        count = AppendEvent(events, count, status, note + 7, value, offset);
    }
    return count;
}

// What starts the preview chord: the modulation wheel, no channel pressure, the note-ons.
int AppendChordStart(SMidiEvent* events, int count, int note, int type, int velocity, int wheel)
{
    // The controller events are placed ahead of the note-ons at the same offset, so the wheel and
    // pressure are in place when the notes start.
    count = AppendEvent(events, count, kMidiControlChange, 1, wheel, 0);
    count = AppendEvent(events, count, kMidiChannelPressure, 0, 0, 0);
    return AppendChord(events, count, note, type, velocity, true, 0);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Preview playback

int CMidiSynthPlugin::PlayPreviewFile(const char* path)
{
    // The fade-out of a sounding preview is requested first, so it runs while the new file is
    // still being decoded.
    StopPreview();
    CVelmoraWorkerThread* worker = m_engine ? m_engine->GetWorkerThread() : nullptr;
    if (!worker)
    {
        LoadPreviewFile(path);
        return 0;
    }
    // The result reports whether the queue took the request, not whether the file could be
    // decoded. Without a worker the load runs on the calling thread and the result is 0 either
    // way.
    return worker->GetMessageQueue()->PostPreviewFile(this, path) ? 0 : -1;
}

int CMidiSynthPlugin::PlayPreviewResource(CAudioBuffer* resource)
{
    StopPreview();
    CVelmoraWorkerThread* worker = m_engine ? m_engine->GetWorkerThread() : nullptr;
    if (!worker)
    {
        LoadPreviewResource(resource);
        return 0;
    }
    return worker->GetMessageQueue()->PostPreviewObject(this, resource) ? 0 : -1;
}

// Both channels share one allocation, the right one starting kChannelStride floats in. The result
// is null until a buffer has been made for the front slot.
const float* CMidiSynthPlugin::GetPreviewSamples(bool right) const
{
    const float* buffer = m_previewBuffers[m_previewFront];
    return buffer ? buffer + (right ? kChannelStride : 0) : nullptr;
}

// Under the load lock: the buffer that is not the front one, made on first use.
float* CMidiSynthPlugin::SparePreviewBuffer()
{
    // There are two slots and MixPreview reads the front one, so the other can be filled without
    // holding the tree lock during decoding.
    const int spare = 1 - m_previewFront;
    if (!m_previewBuffers[spare])
        m_previewBuffers[spare] = AllocAlignedFloats(2 * kChannelStride, &m_previewRaw[spare]);
    return m_previewBuffers[spare];
}

// Under the load lock, after the spare buffer was filled and its guard frame cleared.
void CMidiSynthPlugin::PublishPreview(int frames, int sourceRate, bool fromFile)
{
    // The lock order is load lock, then tree lock; code taking both must keep it to avoid a
    // deadlock. Swapping the buffer together with its length, position and step keeps the render
    // from pairing new samples with old bounds.
    LockPresetTree();
    m_previewFront = 1 - m_previewFront;
    m_previewFrames = frames;
    m_previewFromFile = fromFile ? 1 : 0;
    m_previewPosition = 0.0f;
    m_previewRate = sourceRate;
    // Source frames advanced per output sample: a 44100 Hz source at a 48000 Hz output moves
    // 0.91875 frames each time.
    m_previewStep = static_cast<float>(sourceRate) / static_cast<float>(std::max(1, m_sampleRate));
    m_previewSounding.store(frames > 0, std::memory_order_release);
    // The fader advances once per sub-block, so the 50 ms are converted to sub-blocks: at 48000 Hz
    // and 64 samples, 2400 / 64 gives 37 steps. A fader that is fully on is left alone.
    if (m_previewFader.GetState() != CFader::kOn)
        m_previewFader.FadeIn(static_cast<int>(static_cast<double>(m_sampleRate) * 0.05 / std::max(1, m_subBlock)));
    UnlockPresetTree();
}

// Decodes into the spare buffer and publishes it once complete. If opening or decoding yields no
// frames, the front buffer and its state stay as they were.
void CMidiSynthPlugin::LoadPreviewFile(const char* path)
{
    {
        std::lock_guard<std::mutex> guard(m_previewLoadLock);
        COggVorbisFile file;
        int frames = 0;
        float* buffer = nullptr;
        // The buffer is requested last, so a file that cannot be opened or has unusable properties
        // causes no allocation.
        if (path && file.Open(path) && file.GetChannels() > 0 && file.GetSampleRate() > 0 &&
            (buffer = SparePreviewBuffer()))
        {
            float* left = buffer;
            float* right = buffer + kChannelStride;
            // The level is baked into the samples here, so a later change of the setting takes
            // effect with the next load.
            const float g = StepGain(m_engine, kSettingPreviewLevel);
            const int channels = file.GetChannels();
            int16_t pcm[kOggReadBytes / 2];
            // A mono file plays on both sides; beyond two channels the first two are heard.
            const int second = channels > 1 ? 1 : 0;
            while (frames < kPreviewFrames)
            {
                const int32_t bytes = file.Read(pcm, kOggReadBytes);
                if (bytes <= 0)
                    break;
                // A frame takes two bytes per channel, so 4096 bytes of stereo are 1024 frames.
                const int count = bytes / (2 * channels);
                for (int k = 0; k < count && frames < kPreviewFrames; ++k, ++frames)
                {
                    const int16_t* frame = pcm + k * channels;
                    left[frames] = g * static_cast<float>(frame[0]) / 32768.0f;
                    right[frames] = g * static_cast<float>(frame[second]) / 32768.0f;
                }
            }
            // The loops stop at kPreviewFrames, so this index is at most kPreviewFrames, which
            // still lies inside the padded channel.
            left[frames] = right[frames] = 0.0f;
        }
        if (frames > 0)
            PublishPreview(frames, file.GetSampleRate(), true);
    }
    // Counted after failed loads as well, and after the load lock is released, so a thread waiting
    // on the counter wakes whatever the outcome.
    m_previewLoads.fetch_add(1, std::memory_order_acq_rel);
    m_previewLoads.notify_all();
}

void CMidiSynthPlugin::LoadPreviewResource(CAudioBuffer* resource)
{
    {
        std::lock_guard<std::mutex> guard(m_previewLoadLock);
        // A null resource leaves the sample pointer null and falls through to the counter update
        // without publishing.
        const float* samples = resource ? resource->GetSamples() : nullptr;
        const int channels = resource ? resource->GetChannelCount() : 0;
        float* buffer = nullptr;
        int frames = 0;
        if (samples && channels > 0 && (buffer = SparePreviewBuffer()))
        {
            float* left = buffer;
            float* right = buffer + kChannelStride;
            const float g = StepGain(m_engine, kSettingPreviewLevel);
            const int second = channels > 1 ? 1 : 0;
            frames = std::clamp(resource->GetLength(true), 0, kPreviewFrames);
            for (int k = 0; k < frames; ++k)
            {
                // The samples are interleaved, so frame k starts at k * channels. A mono clip has
                // second = 0 and lands on both sides.
                left[k] = samples[k * channels] * g;
                right[k] = samples[k * channels + second] * g;
            }
            left[frames] = right[frames] = 0.0f;
        }
        // Positive frames imply a non-null resource. A clip that reports no sample rate is played
        // as 44100 Hz, which also keeps the playback step above zero.
        if (frames > 0)
            PublishPreview(frames, resource->GetSampleRate() > 0 ? resource->GetSampleRate() : 44100, false);
    }
    m_previewLoads.fetch_add(1, std::memory_order_acq_rel);
    m_previewLoads.notify_all();
}

// Without the tree: every load asks for it while the render still plays at full gain, and a
// block that found the tree taken would be silent. The fader takes requests from any thread.
bool CMidiSynthPlugin::StopPreview()
{
    // Pairs with the release stores in PublishPreview and MixPreview. When nothing sounds, the
    // fader is left untouched and the result is false.
    if (!m_previewSounding.load(std::memory_order_acquire))
        return false;
    // A quarter of a second in sub-blocks: 12000 / 64 gives 187 steps at 48000 Hz and 64 samples.
    return m_previewFader.FadeOut(static_cast<int>(static_cast<double>(m_sampleRate) * 0.25 / std::max(1, m_subBlock)));
}

// Adds the preview to what the output already holds and returns whether it took part. The fader
// moves one step per call that gets past the first check, so calls are expected once per
// sub-block.
bool CMidiSynthPlugin::MixPreview(float* left, float* right, int count)
{
    const int frames = m_previewFrames;
    const float* l = m_previewBuffers[m_previewFront];
    // The range test is written as a negated condition so that a NaN position is rejected too,
    // before it can become an index.
    if (frames <= 0 || !l || !(m_previewPosition >= 0.0f && m_previewPosition < static_cast<float>(frames)))
        return false;
    // Current is read before Next advances the fader; the two values are the gains at the start
    // and end of this sub-block, and the loop ramps between them to avoid steps.
    const float g0 = m_previewFader.Current();
    const float g1 = m_previewFader.Next();
    if (m_previewFader.GetState() == CFader::kOff)
    {
        // A finished fade-out drops the length, so later calls leave at the first check until
        // PublishPreview sets a new one.
        m_previewFrames = 0;
        m_previewSounding.store(false, std::memory_order_release);
        return false;
    }
    const float* r = l + kChannelStride;
    const float end = static_cast<float>(frames);
    const float step = m_previewStep;
    // The ramp spans m_subBlock samples, so the gain reaches g1 when count equals the sub-block
    // size.
    const float gainStep = (g1 - g0) / static_cast<float>(std::max(1, m_subBlock));
    float gain = g0;
    float position = m_previewPosition;
    // The guard frame after the data makes l[i + 1] readable at the last frame.
    for (int k = 0; k < count && position < end; ++k)
    {
        const int i = static_cast<int>(position);
        const float f = position - static_cast<float>(i);
        // Linear interpolation: position 2.25 gives three quarters of frame 2 and one quarter of
        // frame 3.
        left[k] += (l[i] + (l[i + 1] - l[i]) * f) * gain;
        right[k] += (r[i] + (r[i + 1] - r[i]) * f) * gain;
        gain += gainStep;
        position += step;
    }
    m_previewPosition = position;
    // Reaching the end of the data, unlike a completed fade-out, also tells an open editor that
    // playback stopped. The stored position is now past the range, so the next call returns early.
    if (position >= end)
    {
        m_previewSounding.store(false, std::memory_order_release);
        if (m_editorOpen)
            m_toEditor.PostParameterChange("UI.PLST", 0.0f);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Preview chord

// Under the tree lock. The root and its "UI" node stay for the instance's life; their key maps
// change only with structural edits.
void CMidiSynthPlugin::ResolvePreviewParameters()
{
    // Clearing the cached pointers makes the null checks of the users skip their work.
    if (!m_root)
    {
        m_previewParameters = {};
        return;
    }
    if (m_previewResolvedRoot != m_root)
    {
        // A new root needs a new "UI" lookup before the stamps are read, since the node's own
        // stamp is part of the cache check.
        m_previewUiNode = m_root->FindChild("UI");
        m_previewResolvedStamps[0] = m_previewResolvedStamps[1] = ~0ull;
    }
    const uint64_t rootStamp = m_root->GetKeyMapStamp();
    const uint64_t uiStamp = m_previewUiNode ? m_previewUiNode->GetKeyMapStamp() : 0;
    // AppendPreviewChordEvents comes through here whenever there is a root, so unchanged key maps
    // skip the lookups by key.
    if (m_previewResolvedRoot == m_root && rootStamp == m_previewResolvedStamps[0] &&
        uiStamp == m_previewResolvedStamps[1])
        return;
    SPreviewParameters& p = m_previewParameters;
    p.note = m_root->FindParameter("PNOT");
    p.velocity = m_root->FindParameter("PNVE");
    p.type = m_root->FindParameter("PNTY");
    p.wheel = m_root->FindParameter("PNMW");
    p.noteLength = m_root->FindParameter("PNLN");
    p.totalLength = m_root->FindParameter("PTLN");
    p.measure = m_root->FindParameter("NORM");
    p.levelStep = m_root->FindParameter("mgbs");
    p.volume = m_root->FindParameter("mvlm");
    p.category = m_root->FindParameter("PCT1");
    p.play = m_previewUiNode ? m_previewUiNode->FindParameter("PLAY") : nullptr;
    p.capture = m_previewUiNode ? m_previewUiNode->FindParameter("REC") : nullptr;
    p.playing = m_previewUiNode ? m_previewUiNode->FindParameter("PLST") : nullptr;
    m_previewResolvedRoot = m_root;
    m_previewResolvedStamps[0] = rootStamp;
    m_previewResolvedStamps[1] = uiStamp;
}

// Runs the chord as a small state machine: idle, sounding, released, then idle again once the
// total length has passed. The events go after those already in the list, and count is updated in
// place.
void CMidiSynthPlugin::AppendPreviewChordEvents(SMidiEvent* events, int* count)
{
    if (!m_root)
        return;
    ResolvePreviewParameters();
    const SPreviewParameters& p = m_previewParameters;
    const int64_t start = m_samplePosition.load(std::memory_order_relaxed);
    SPreviewNote& chord = m_previewNote;
    if (chord.active)
    {
        m_controllerRampLength = 0;
        m_controllerRampReciprocal = 0.0f;
        // Also a note-off that fell before this block (a note length of 0) is sent, late.
        if (!chord.released && chord.noteOff < start + m_hostBlock)
        {
            // Offset within this block: a note-off at 48100 in a block starting at 48000 lands on
            // sample 100.
            const uint32_t offset = static_cast<uint32_t>(std::max<int64_t>(0, chord.noteOff - start));
            *count = AppendChord(events, *count, chord.note, chord.type, 0, false, offset);
            // Keeps the note-off from being sent again while the tail is still sounding.
            chord.released = true;
        }
        // The end is tested against the block start, so the chord finishes on a block boundary, at
        // or after its exact end.
        if (start >= chord.end)
        {
            // Clearing the measure switch here is also what StepLevelMeasurement sees as the end
            // of a measurement.
            for (CParameter* q : {p.play, p.measure})
                if (q)
                {
                    q->SetValue(0.0f, false, false);
                    if (m_editorOpen)
                        NotifyParameterChange(q, 0.0f);
                }
            chord = SPreviewNote{};
        }
        return;
    }
    if (p.play && p.play->GetValue() >= 1)
    {
        // The fallbacks apply when a parameter is missing; the clamps keep stored values inside
        // the MIDI range. Note and type are copied into the chord state, so the note-off matches
        // even if the parameters change meanwhile.
        const int note = std::clamp(Units(p.note, 60), 0, 127);
        const int type = std::clamp(Units(p.type, 0), 0, 2);
        const int velocity = std::clamp(Units(p.velocity, 100), 0, 127);
        const int wheel = std::clamp(Units(p.wheel, 0), 0, 127);
        *count = AppendChordStart(events, *count, note, type, velocity, wheel);
        m_controllerRampLength = 0;
        m_controllerRampReciprocal = 0.0f;
        chord.active = true;
        chord.released = false;
        chord.note = note;
        chord.type = type;
        const int64_t rate = m_sampleRate;
        // Lengths are whole seconds, turned into absolute sample positions: 2 at 48000 Hz is 96000
        // samples after the start. The 64-bit rate keeps the product from overflowing.
        chord.noteOff = start + std::max(0, Units(p.noteLength, 2)) * rate;
        chord.end = start + std::max(0, Units(p.totalLength, 2)) * rate;
        return;
    }
    // Repeats in each idle block while the switch is on and a note is held, so the stored values
    // follow the playing.
    if (p.capture && p.capture->GetValue() >= 1 && !m_heldNotes.empty())
        CapturePreviewChord();
}

void CMidiSynthPlugin::CapturePreviewChord()
{
    const SPreviewParameters& p = m_previewParameters;
    const int root = m_heldNotes[0];
    const int velocity = m_heldVelocities[0];
    // Maps the controller's 0..1 value to 0..127; the added 0.49 makes truncation round to the
    // nearest step, with an exact half going down.
    const int wheel = std::clamp(TruncToInt(m_controllers[1] * 127.0f + 0.49f), 0, 127);
    int type = 0;
    if (m_heldNotes.size() >= 3)
    {
        // The first held entry is taken as the root and the order matters: 60, 64, 67 gives type 1
        // and 60, 63, 67 gives type 2. An inversion such as 64, 67, 72 has intervals 3 and 8 and
        // is stored as a single note.
        const int third = m_heldNotes[1] - root, fifth = m_heldNotes[2] - root;
        if (fifth == 7 && (third == 4 || third == 3))
            type = third == 4 ? 1 : 2;
    }
    int note = 60;
    bool chord = false;
    float length = 1.0f, tail = 1.0f;
    // The length and tail are used here; the suggested note and chord flag are ignored in favour
    // of what is held.
    ComputePreviewTiming(&note, &chord, &length, &tail);
    const int lengthUnits = TruncToInt(length);
    const int values[6] = {root, type, lengthUnits, lengthUnits + TruncToInt(tail), velocity, wheel};
    CParameter* const targets[6] = {p.note, p.type, p.noteLength, p.totalLength, p.velocity, p.wheel};
    for (int k = 0; k < 6; ++k)
        if (targets[k])
        {
            SetUnits(targets[k], values[k]);
            NotifyParameterChange(targets[k], -1.0f);
        }
}

// Derives defaults from the category text and the layers. AssignPreviewAttributes calls this with
// the tree lock already held, so that lock must allow the same thread to take it again.
void CMidiSynthPlugin::ComputePreviewTiming(int* note, bool* chord, float* length, float* tail)
{
    LockPresetTree();
    ResolvePreviewParameters();
    char category[16] = {};
    if (m_previewParameters.category)
        m_previewParameters.category->GetValueText(category, 15, 0);
    *note = StartsWith(category, "BAS") ? 48 : 60;
    *chord = StartsWith(category, "KEY") || StartsWith(category, "ORG") || StartsWith(category, "PAD") ||
             StartsWith(category, "BEL");
    // Both parts start at one second, and the longest demand of the layers wins for each
    // separately.
    float l = 1.0f, t = 1.0f;
    for (CMidiLayer* layer : m_layers)
    {
        int layerNote = 60;
        bool arpeggiated = false;
        float layerLength = 0.0f, layerTail = 0.0f;
        layer->GetPreviewTiming(&layerNote, &arpeggiated, &layerLength, &layerTail);
        l = std::max(l, layerLength);
        t = std::max(t, layerTail);
        *chord = *chord || arpeggiated;
    }
    // Caps the preview at 8 seconds, cutting the tail first: 6 and 4 become 6 and 2, while 9 and 3
    // become 8 and 0.
    if (l + t > 8.0f)
    {
        l = std::min(l, 8.0f);
        t = 8.0f - l;
    }
    *length = static_cast<float>(TruncToInt(l + 0.49f));
    *tail = static_cast<float>(TruncToInt(t + 0.49f));
    UnlockPresetTree();
}

void CMidiSynthPlugin::AssignPreviewAttributes()
{
    LockPresetTree();
    ResolvePreviewParameters();
    const SPreviewParameters& p = m_previewParameters;
    // This exact combination is treated as not yet set, so a preset with other values keeps them.
    // The 0 fallbacks match none of the tested numbers, so a missing parameter also prevents the
    // assignment.
    if (p.velocity && Units(p.velocity, 0) == 100 && Units(p.wheel, 0) == 100 && Units(p.noteLength, 0) == 2 &&
        Units(p.totalLength, 0) == 2)
    {
        int note = 60;
        bool chord = false;
        float length = 1.0f, tail = 1.0f;
        ComputePreviewTiming(&note, &chord, &length, &tail);
        SetUnits(p.note, note);
        SetUnits(p.type, chord ? 1 : 0);
        SetUnits(p.velocity, 100);
        SetUnits(p.wheel, 100);
        SetUnits(p.noteLength, TruncToInt(length));
        // The total counts from the note-on, so it includes the held part as well as the tail.
        SetUnits(p.totalLength, TruncToInt(length) + TruncToInt(tail));
    }
    UnlockPresetTree();
}

// ---------------------------------------------------------------------------------------------
// Preset level tools

int CMidiSynthPlugin::ComputeLevelStep(float loudness, float target)
{
    // Picks the coarse 3 dB step, with 6 as the centre. Loudness 0.1 against target 0.2 is about 6
    // dB, which gives 6 / 3 + 6 = 8. Loudness must be above zero, which the caller ensures with
    // its threshold.
    const int decibels = TruncToInt(20.0f * std::log10(target / loudness) + 0.5f);
    return std::clamp(decibels / 3 + 6, 0, 12);
}

// After each sub-block; left and right hold its output at the host rate.
void CMidiSynthPlugin::StepLevelMeasurement(const float* left, const float* right)
{
    // Uses the cached pointers without resolving them, so ResolvePreviewParameters must have run
    // before.
    CParameter* measure = m_previewParameters.measure;
    if (!measure)
        return;
    CParameter* step = m_previewParameters.levelStep;
    CParameter* volume = m_previewParameters.volume;
    const int now = measure->GetIntValue();
    // Acts on the switch's rising edge. Full volume and the centre step give the measurement a
    // fixed gain setting, so the result does not depend on the preset's previous level.
    if (now >= 1 && m_lastMeasureSwitch < 1)
    {
        m_levelState = 1;
        m_measuredLoudness = m_measuredPeak = 0.0f;
        // The meter reads what it is given: the sub-block's output at the host rate.
        m_loudness.Init(m_sampleRate, m_subBlock, 300, 100);
        if (volume)
        {
            volume->SetValue(1.0f, false, false);
            NotifyParameterChange(volume, -1.0f);
        }
        if (step)
        {
            SetUnits(step, 6);
            NotifyParameterChange(step, -1.0f);
        }
    }
    else if (now < 1 && m_lastMeasureSwitch >= 1)
    {
        m_measuredLoudness = m_loudness.GetLoudness();
        m_measuredPeak = m_loudness.GetPeak();
        m_levelState = 2;
        // A nearly silent result changes nothing further and avoids dividing by a tiny loudness;
        // volume and step stay at their measuring values.
        if (m_measuredLoudness > 0.01f)
        {
            const float target = StepGain(m_engine, kSettingNormalizeLevel);
            const int level = ComputeLevelStep(m_measuredLoudness, target);
            if (step)
            {
                SetUnits(step, level);
                NotifyParameterChange(step, -1.0f);
            }
            if (volume)
            {
                // The volume makes up what the coarse step leaves over. It can only attenuate, so
                // the result is capped at 1.
                volume->SetValue(std::min(target / (m_measuredLoudness * g_presetLevelGains[level]), 1.0f), false,
                                 false);
                NotifyParameterChange(volume, -1.0f);
            }
        }
    }
    // Stored after both edge tests, so each change of the switch is handled once.
    m_lastMeasureSwitch = now;
    if (m_levelState == 1)
        m_loudness.Process(left, right);
}

// Measures by switching on the preview chord and the meter together, then rendering into scratch
// buffers until the chord has ended. Both buffers must hold m_hostBlock samples.
void CMidiSynthPlugin::NormalizePresetLevel(float* scratchLeft, float* scratchRight)
{
    if (!m_root || !scratchLeft || !scratchRight)
        return;
    SetPreviewRender(true);
    LockPresetTree();
    ResolvePreviewParameters();
    const SPreviewParameters& p = m_previewParameters;
    // Resetting the remembered value ensures that setting the switch below is seen as a rising
    // edge.
    m_lastMeasureSwitch = 0;
    const int64_t total = std::max(0, Units(p.totalLength, 2));
    const int64_t block = std::max(1, m_hostBlock);
    // Rounds up to whole blocks: 2 seconds at 48000 Hz with 512-sample blocks is 187.5, so 188.
    const int64_t blocks = (total * m_sampleRate + block - 1) / block;
    SetUnits(p.measure, 1);
    SetUnits(p.levelStep, 6);
    if (p.play)
        p.play->SetValue(1.0f, false, false);
    UnlockPresetTree();
    // The loop runs one block more than the length needs. That block starts at or after the
    // chord's end, which is when the switches are cleared and the level can be computed.
    for (int64_t k = 0; k <= blocks; ++k)
        ProcessBlock(nullptr, 0, nullptr, nullptr, scratchLeft, scratchRight, m_hostBlock);
    SetPreviewRender(false);
}

// Renders the chord from events it builds itself instead of using the play switch. The result is
// interleaved stereo floats without a header, written to the path.
bool CMidiSynthPlugin::GeneratePresetPreview(const char* path, float* scratchLeft, float* scratchRight)
{
    if (!path || !*path || !scratchLeft || !scratchRight)
        return false;
    // The settings are copied under the lock, so edits made during the render do not alter its
    // notes or length.
    LockPresetTree();
    ResolvePreviewParameters();
    const SPreviewParameters& p = m_previewParameters;
    const int note = std::clamp(Units(p.note, 60), 0, 127);
    const int type = std::clamp(Units(p.type, 0), 0, 2);
    const int velocity = std::clamp(Units(p.velocity, 100), 0, 127);
    const int wheel = std::clamp(Units(p.wheel, 0), 0, 127);
    const int64_t noteLength = std::max(0, Units(p.noteLength, 2));
    const int64_t totalLength = std::max(0, Units(p.totalLength, 2));
    UnlockPresetTree();

    const int64_t rate = m_sampleRate;
    const int block = m_hostBlock;
    // Extended to a whole number of blocks, so the copy loop can write full blocks: 96000 frames
    // become 96256 with 512-sample blocks.
    const int64_t frames = (totalLength * rate + block - 1) / block * block;
    // Keeps the frame count, and the doubled count of interleaved samples, within 32 bits.
    if (frames <= 0 || frames > INT32_MAX / 2)
        return false;
    CAudioBuffer audio(static_cast<int32_t>(frames), 2, static_cast<int32_t>(rate), false);
    float* data = audio.GetSamples();
    if (!data || audio.GetLength(true) != frames)
        return false;
    // Opened before rendering, so an unusable path fails without spending the render time.
    CMyFileStream stream(path, kFileModeWrite);
    if (!stream.IsOpen())
        return false;

    SetPreviewRender(true);
    const int64_t noteOff = noteLength * rate;
    float peak = 0.0f;
    SMidiEvent events[16];
    for (int64_t start = 0; start < frames; start += block)
    {
        int count = 0;
        if (start == 0)
            count = AppendChordStart(events, count, note, type, velocity, wheel);
        // The position falls into at most one block. With a note length of 0 the note-offs share
        // the first block with the note-ons and follow them in the list.
        if (noteOff >= start && noteOff < start + block)
            count = AppendChord(events, count, note, type, 0, false, static_cast<uint32_t>(noteOff - start));
        ProcessBlock(events, count, nullptr, nullptr, scratchLeft, scratchRight, block);
        float* out = data + 2 * start;
        for (int i = 0; i < block; ++i)
        {
            peak = std::max(peak, std::max(std::fabs(scratchLeft[i]), std::fabs(scratchRight[i])));
            out[2 * i] = scratchLeft[i];
            out[2 * i + 1] = scratchRight[i];
        }
    }
    SetPreviewRender(false);

    // One factor for both channels keeps the stereo balance. Quieter renders are not raised; a
    // peak of 1.9 is scaled by 0.5.
    if (peak > 0.95f)
    {
        const float scale = 0.95f / peak;
        for (int64_t i = 0; i < 2 * frames; ++i)
            data[i] *= scale;
    }
    // The last second fades out linearly (all of a shorter render).
    for (int64_t k = std::max<int64_t>(0, rate - frames); k < rate; ++k)
    {
        // A half-second render at 48000 Hz starts at k = 24000, so its fade begins at gain 0.5
        // instead of 1.
        const float g = 1.0f - static_cast<float>(k) / static_cast<float>(rate);
        float* frame = data + 2 * (frames - rate + k);
        frame[0] *= g;
        frame[1] *= g;
    }
    // Two channels of 4-byte floats make 8 bytes per frame.
    const int64_t bytes = frames * 8;
    int64_t written = 0;
    const char* bytesOut = reinterpret_cast<const char*>(data);
    while (written < bytes)
    {
        // Pieces of at most 1 MiB fit the 32-bit size of Write; a short write is continued from
        // where it stopped.
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(bytes - written, 1 << 20));
        const int32_t n = stream.Write(bytesOut + written, chunk);
        if (n <= 0)
            break;
        written += n;
    }
    // Closed before the size is checked, so the comparison sees the finished file. Success needs
    // both the written count and the size on disk to match.
    stream.Close();
    return written == bytes && GetFileSizeBytes(path) == bytes;
}
