// A region written back as SFZ opcodes, and its sample exported as a WAV file.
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


namespace
{
// A straight line from a..b onto c..d, clamped to c..d.
int32_t MapClamped(int32_t value, int32_t a, int32_t b, int32_t c, int32_t d)
{
    // An empty or reversed source range maps everything to c, which also keeps the division below
    // from a zero divisor.
    if (b <= a)
        return c;
    // The differences are taken in double, so widely spaced positions cannot overflow 32 bits.
    // Mapping 300 from 100..500 onto 0..200 gives t = 0.5, then 100.5, truncated to 100; the added
    // 0.5 makes the cast round to nearest for non-negative results.
    const double t = std::clamp((static_cast<double>(value) - a) / (static_cast<double>(b) - a), 0.0, 1.0);
    return static_cast<int32_t>(c + t * (d - c) + 0.5);
}
}  // namespace

// ---- Writing -----------------------------------------------------------------------------------------

void CSfzRegion::Write(CTextBuffer* text)
{
    // The level's own header and opcodes must come before its children, because the children leave
    // out what they share with this level and take it back from here on reading.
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
    // The default constructor leaves loop points at -1. With 0 as the reference, a looping level
    // without a parent that still holds -1 counts as different from it.
    defaults.m_i[kSfzLoopStart] = defaults.m_i[kSfzLoopEnd] = 0;
    defaults.m_i[kSfzLoVel] = 0;
    const CSfzRegion& p = m_parent ? *m_parent : defaults;
    const int32_t* v = m_i;
    const int32_t* q = p.m_i;
    text->Append("<");
    // The clamp keeps the table index within the three levels, whatever m_level holds.
    text->Append(kSfzHeaderNames[std::clamp(m_level, 0, 2)]);
    text->Append(">\r\n");
    // The parent's sample name takes no part here: a level that has a name passes it on even when
    // its parent has the same one.
    if (m_sampleName[0])
        WriteSfzText(text, "sample", m_sampleName, "");
    WriteSfzInt(text, "transpose", v[kSfzTranspose], q[kSfzTranspose]);
    WriteSfzInt(text, "tune", v[kSfzTune], q[kSfzTune]);
    WriteSfzInt(text, "pitch_keytrack", v[kSfzPitchKeytrack], q[kSfzPitchKeytrack]);
    WriteSfzNote(text, "pitch_keycenter", v[kSfzPitchKeycenter], q[kSfzPitchKeycenter]);
    WriteSfzFloat(text, "rootkey", m_f[kSfzRootKey], p.m_f[kSfzRootKey]);
    WriteSfzNote(text, "lokey", v[kSfzLoKey], q[kSfzLoKey]);
    WriteSfzNote(text, "hikey", v[kSfzHiKey], q[kSfzHiKey]);
    // This value lives in its own field, outside the schema-indexed array, so both sides are read
    // from m_swPrevious instead of v and q.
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
    // Loop details are written only for the two modes that loop. A region in another mode may
    // still hold a loop start of 1000, but the text will not carry it.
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
    // A streaming region reports direction 0 whatever it has stored (see GetDirection), so a
    // streaming parent counts as 0 here. If parent and child both store 1 and the parent streams,
    // the child's 1 is compared with 0.
    const int32_t parentDirection = m_parent && !m_parent->IsStreaming() ? m_parent->m_i[kSfzDirection] : 0;
    WriteSfzEnum(text, "direction", kSfzDirectionNames, v[kSfzDirection], parentDirection);
    WriteSfzEnum(text, "trigger", kSfzTriggerNames, v[kSfzTrigger], q[kSfzTrigger]);
    WriteSfzEnum(text, "quality", kSfzQualityNames, v[kSfzQuality], q[kSfzQuality]);
    WriteSfzEnum(text, "disk_streaming", kSfzDiskStreamingNames, v[kSfzDiskStreaming], q[kSfzDiskStreaming]);
    WriteSfzFloat(text, "volume", m_f[kSfzVolume], p.m_f[kSfzVolume]);
    WriteSfzFloat(text, "pan", m_f[kSfzPan], p.m_f[kSfzPan]);
    WriteSfzInt(text, "amp_veltrack", v[kSfzAmpVeltrack], q[kSfzAmpVeltrack]);
    WriteSfzInt(text, "amp_velcurve", v[kSfzAmpVelcurve], q[kSfzAmpVelcurve]);
    // With round robin type 0, a group or global level still writes its length, while a plain
    // region writes neither length nor position.
    if (v[kSfzRoundRobinType] == 0 && m_level != kSfzLevelRegion)
        // A group's length is what turns its regions' turns on when they are prepared.
        WriteSfzInt(text, "seq_length", v[kSfzSeqLength], q[kSfzSeqLength]);
    if (v[kSfzRoundRobinType] != 0)
    {
        // The comparison is made here, so the reference passed on is -1, which equals no type that
        // reaches this point through the enumeration's names.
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
        // Markers are not compared with the parent's. A list that has entries is written whole,
        // since reading it replaces the old list; markers 100 and 200 become
        // "slice_markers=100,200".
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
    // Halving needs both the request and a rate above 48000: 96000 becomes 48000, while 44100
    // keeps its rate even when halving is asked for.
    const int32_t factor = halveRate && s.GetSampleRate() > 48000 ? 2 : 1;
    const int32_t offset = std::clamp(m_i[kSfzOffset], 0, frames);
    const int32_t end = std::clamp(m_i[kSfzEnd], 0, frames);
    // A crop with nothing between "offset" and "end" has no frames to write.
    if (crop && end <= offset)
        return false;
    const int32_t sourceStart = crop ? offset : 0;
    const int32_t sourceFrames = crop ? end - offset : frames;
    // Halving an odd number of frames drops the last one: 1001 source frames give 500.
    const int32_t outFrames = sourceFrames / factor;
    const int32_t newOffset = crop ? 0 : m_i[kSfzOffset] / factor;
    // Cropping offset 1000 to end 5000 at half rate gives 2000 output frames, a new offset of 0
    // and a new end of 2000.
    const int32_t newEnd = crop ? outFrames : m_i[kSfzEnd] / factor;
    const bool isFloat = s.GetSampleFormat() == kSampleFormatFloat;
    int32_t bits = s.GetBitsPerSample();
    if (limitBits && bits > 24)
        bits = 24;
    // Other depths go up to the next one written here: 12 becomes 16, 20 becomes 24, and anything
    // above 24 becomes 32.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        bits = bits < 16 ? 16 : (bits < 24 ? 24 : 32);
    // Float output needs the full 32 bits, so a float sample limited to 24 bits is written as
    // integer PCM.
    const bool writeFloat = isFloat && bits == 32;
    // This changes the region's own values, not a copy's; the loop and cue points written further
    // down are read from them and must already be in output frames.
    if (factor == 2 || crop)
    {
        const int32_t oldOffset = m_i[kSfzOffset], oldEnd = m_i[kSfzEnd];
        // With the old range 1000..5000 and the new one 0..2000, a loop start at 3000 lands on
        // 1000. Points outside the old range are pinned to the nearer end of the new one.
        m_i[kSfzLoopStart] = MapClamped(m_i[kSfzLoopStart], oldOffset, oldEnd, newOffset, newEnd);
        m_i[kSfzLoopEnd] = MapClamped(m_i[kSfzLoopEnd], oldOffset, oldEnd, newOffset, newEnd);
        for (int32_t& marker : m_sliceMarkers)
            marker = MapClamped(marker, oldOffset, oldEnd, newOffset, newEnd);
        // Fades and the crossfade are lengths, not positions, so only the rate change scales them;
        // a crop alone divides by 1.
        m_i[kSfzFadeIn] /= factor;
        m_i[kSfzFadeOut] /= factor;
        m_i[kSfzLoopCrossfadeLength] /= factor;
        m_i[kSfzOffset] = newOffset;
        m_i[kSfzEnd] = newEnd;
    }
    // Format tag 3 is IEEE float in a WAV header and 1 is integer PCM.
    CWaveFile wave(s.GetSampleRate() / factor, bits, outFrames, channels, writeFloat ? 3 : 1);
    CWaveDataChunk* data = wave.GetDataChunk();
    float* out = data ? data->GetSamples() : nullptr;
    if (!out && outFrames > 0)
        return false;
    // Samples are interleaved, so a frame position is multiplied by the channel count.
    const float* in = s.GetSamples() + static_cast<size_t>(sourceStart) * static_cast<size_t>(channels);
    if (factor == 1)
        std::memcpy(out, in, sizeof(float) * static_cast<size_t>(outFrames) * static_cast<size_t>(channels));
    else if (channels <= 2)
    {
        // Mono and stereo go through the decimator; with more channels, every second frame is
        // taken as it is. Asking for outFrames * 2 input frames keeps the read inside the source
        // when its length is odd.
        CHalfRateDecimator decimator(2, 16);
        decimator.Process(in, out, outFrames * 2, channels);
    }
    else
        for (int32_t f = 0; f < outFrames; ++f)
            for (int32_t c = 0; c < channels; ++c)
                out[static_cast<size_t>(f) * channels + c] = in[static_cast<size_t>(2 * f) * channels + c];
    if (writeLoop)
    {
        // A region that does not loop passes 0 for both points, but its key centre and tuning
        // still go into the file.
        const bool looped = m_i[kSfzLoopMode] == kSfzLoopContinuous || m_i[kSfzLoopMode] == kSfzLoopSustain;
        wave.SetLoop(m_i[kSfzPitchKeycenter], m_i[kSfzTune], looped ? m_i[kSfzLoopStart] : 0,
                     looped ? m_i[kSfzLoopEnd] : 0);
    }
    if (writeSliceCues && m_i[kSfzPlaybackEngine] == 1 && !m_sliceMarkers.empty())
    {
        // The slice markers become the cue points.
        CWaveCueChunk* cues = wave.AddCueChunk();
        // Cue positions are unsigned, so a negative marker is raised to 0; cast directly, -1 would
        // become 4294967295.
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
    // Twelve bytes hold the RIFF id, the size field and the WAVE id, the least a file must have
    // before its size can be checked.
    if (!bytes || size < 12)
        return false;
    // The RIFF size is little-endian, and assembling it byte by byte gives the same value on any
    // host.
    const uint32_t declared = uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 |
                              uint32_t(bytes[7]) << 24;
    // The declared size leaves out the first 8 bytes, so a file of 1044 bytes must declare 1036.
    // The sum is made in 64 bits so that a size near the 32-bit limit cannot wrap and match by
    // accident.
    if (int64_t(declared) + 8 != size)
        return false;
    return WriteWholeFile(path, bytes, size);
}
