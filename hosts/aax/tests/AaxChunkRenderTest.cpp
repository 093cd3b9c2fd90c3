// The "elck" chunk (sizes, identifiers, restores, damaged chunks) and the render callback
// (pitch at every rate, host blocks of any length against a direct render, packets, tempo,
// sample rates and the absence of allocation).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "dsp/Fft.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Archive.h"
#include "foundation/Random.h"
#include "hosts/aax/tests/AaxTestHost.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/QVChunkDataParser.h"
#include "testsupport/AllocationCounter.h"
#include "modules/effects/tests/EveryInsertPreset.h"

using namespace aaxtest;

namespace
{
// The names end up in two checks: each must be missing from the "elck" chunk and present in the
// other formats' host state. The entry count comparison repeats their number as a literal 13, so a
// key added here needs that literal changed too.
const char* const kUiKeys[] = {"UI.PBAF", "UI.PBTF", "UI.PBBF", "UI.PBSF", "UI.PBCF", "UI.PBPF", "UI.SERT",
                               "UI.PBTP", "UI.CTAB", "UI.BTAB", "UI.STAB", "UI.FAVB", "UI.HIDB"};

class AaxChunkTest : public AaxFixture
{
protected:
    // Gives null for a path the tree lacks. Edit checks for that, while the tests dereference the
    // result directly.
    CParameter* TreeParameter(Velmora_Parameters* p, const char* path)
    {
        return p->GetSynthInstance()->GetRoot()->FindParameter(path);
    }
    // An edited sound, so that a restore has something to carry.
    void Edit(Velmora_Parameters* p)
    {
        CMidiSynthPlugin* synth = p->GetSynthInstance();
        // One lock spans the value and the name, so both changes are made under the same hold of
        // the preset tree.
        synth->LockPresetTree();
        if (CParameter* gain = TreeParameter(p, "L1.lygn"))
            gain->SetNormalizedValue(0.3f, false);
        p->GetPreset()->SetPresetName("Edited Sound");
        synth->UnlockPresetTree();
    }
};

// Estimates the strongest frequency in the last 65536 samples: Hann window, FFT, largest bin, then
// a parabola through the log magnitudes around it. Bins lie about 1.46 Hz apart at 96 kHz, where
// 440 Hz falls at bin 300.37, so the fraction matters for a tolerance of 1 Hz.
double PeakFrequency(const std::vector<float>& all, double rate)
{
    constexpr int kSize = 65536;
    CFFT fft(kSize, 0);
    std::vector<float> windowed(kSize), spectrum(2 * kSize);
    // Needs at least kSize samples, or the pointer starts before the data. Counting from the end
    // leaves the note's onset out of the window.
    const float* x = all.data() + all.size() - kSize;
    for (int i = 0; i < kSize; ++i)
        windowed[size_t(i)] = float(x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * i / kSize)));
    fft.Forward(windowed.data(), spectrum.data());
    // The spectrum holds real and imaginary parts in turn, bin k at 2k and 2k + 1. The tiny addend
    // keeps the logarithm finite for a bin that is exactly zero.
    auto magnitude = [&](int k) {
        return std::log(1e-30 + std::hypot(double(spectrum[size_t(2 * k)]), double(spectrum[size_t(2 * k + 1)])));
    };
    int peak = 1;
    // The search stays between 1 and kSize / 2 - 2, so both neighbours read below exist and the
    // constant component is never taken as the peak.
    for (int k = 2; k < kSize / 2 - 1; ++k)
        if (magnitude(k) > magnitude(peak))
            peak = k;
    const double a = magnitude(peak - 1), b = magnitude(peak), c = magnitude(peak + 1);
    // The vertex of the parabola gives the offset from the peak bin. With a = 1, b = 3 and c = 2
    // it is 0.5 * -1 / -3, about 0.17 of a bin towards the larger neighbour.
    return (peak + 0.5 * (a - c) / (a - 2.0 * b + c)) * rate / kSize;
}
}  // namespace

// The host asks for the size first and then hands over a buffer of that size, so a get is valid
// only while the preset still serialises to the size last reported.
TEST_F(AaxChunkTest, SizeThenGetAgreeAndAnEditInBetweenIsRefused)
{
    uint32_t size = 0;
    ASSERT_EQ(parameters->GetChunkSize(AaxFourCC("elck"), &size), AAX_SUCCESS);
    ASSERT_GT(size, 56u);
    Bytes bytes(size);
    auto* record = reinterpret_cast<AAX_SPlugInChunk*>(bytes.data());
    ASSERT_EQ(parameters->GetChunk(AaxFourCC("elck"), record), AAX_SUCCESS);
    EXPECT_EQ(uint32_t(record->fSize), size);
    EXPECT_EQ(record->fVersion, 1);
    EXPECT_EQ(record->fChunkID, AaxFourCC("elck"));
    for (uint8_t c : record->fName)
        EXPECT_EQ(c, 0);
    // The same bytes a second time.
    EXPECT_EQ(GetChunk(parameters), bytes);
    int32_t chunks = 0;
    AAX_CTypeID id = 0;
    EXPECT_EQ(parameters->GetNumberOfChunks(&chunks), AAX_SUCCESS);
    EXPECT_EQ(chunks, 1);
    EXPECT_EQ(parameters->GetChunkIDFromIndex(0, &id), AAX_SUCCESS);
    EXPECT_EQ(id, AaxFourCC("elck"));
    AAX_CBoolean equal = 0;
    EXPECT_EQ(parameters->CompareActiveChunk(record, &equal), AAX_SUCCESS);
    EXPECT_EQ(equal, 1);

    // The preset changes size between the query and the get.
    ASSERT_EQ(parameters->GetChunkSize(AaxFourCC("elck"), &size), AAX_SUCCESS);
    // The longer name changes the serialised size after the query. The spare 4096 bytes below mean
    // that a get which wrote the edited chunk after all would show as a wrong result and not as a
    // write past the buffer.
    Edit(parameters);
    Bytes room(size + 4096);
    EXPECT_EQ(parameters->GetChunk(AaxFourCC("elck"), reinterpret_cast<AAX_SPlugInChunk*>(room.data())), -20008);
}

TEST_F(AaxChunkTest, AnotherIdentifierIsRefusedEverywhere)
{
    const Bytes bytes = GetChunk(parameters);
    Bytes copy = bytes;
    for (AAX_CTypeID other : {AaxFourCC("elcl"), AaxFourCC("VstW"), AAX_CTypeID(0)})
    {
        // Starts at a value other than zero, so the zero expected afterwards must have been
        // written by the refused call.
        uint32_t size = 77;
        EXPECT_EQ(parameters->GetChunkSize(other, &size), -20007);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(parameters->GetChunk(other, reinterpret_cast<AAX_SPlugInChunk*>(copy.data())), -20007);
        EXPECT_EQ(SetChunk(parameters, bytes, other), -20007);
    }
    // The refused gets were given a full-sized buffer, and it must come back untouched.
    EXPECT_EQ(copy, bytes);
}

TEST_F(AaxChunkTest, SetRestoresAFreshInstanceThatSavesTheSameBytesWithoutBrowserValues)
{
    Edit(parameters);
    const Bytes saved = GetChunk(parameters);
    ASSERT_FALSE(saved.empty());
    CTestController other;
    Velmora_Parameters* fresh = Make(other);
    // The second instance has had no edit of its own, so the value and the name found in it can
    // only have come from the chunk.
    ASSERT_EQ(SetChunk(fresh, saved), AAX_SUCCESS);
    EXPECT_NEAR(TreeParameter(fresh, "L1.lygn")->GetNormalizedValue(), 0.3f, 1e-3f);
    EXPECT_STREQ(fresh->GetPreset()->GetPresetName(), "Edited Sound");
    EXPECT_EQ(GetChunk(fresh), saved);

    // The host state of the other formats carries the browser values; this chunk does not.
    QVChunkDataParser chunk(kVelmoraProductCodes, kVelmoraTypeCodes, false);
    ASSERT_EQ(chunk.Parse(saved.data(), saved.size(), false, true), 0);
    void* state = nullptr;
    int stateSize = 0;
    ASSERT_TRUE(parameters->GetSynthInstance()->GetStateChunk(&state, &stateSize));
    QVChunkDataParser host(kVelmoraProductCodes, kVelmoraTypeCodes, false);
    ASSERT_EQ(host.Parse(static_cast<const uint8_t*>(state), size_t(stateSize), false, true), 0);
    for (const char* key : kUiKeys)
    {
        EXPECT_LT(chunk.FindIndex(key), 0) << key;
        EXPECT_GE(host.FindIndex(key), 0) << key;
    }
    // Together with the loop above this shows that the browser values account for the whole
    // difference in entry count between the two forms.
    EXPECT_EQ(chunk.GetEntryCount() + 13, host.GetEntryCount());
    Finish(fresh);
}

// A refused chunk must leave the edited preset as it was, and an accepted one must at least load
// without crashing. Flipped bytes may hit a place that still parses, so neither outcome is
// demanded of a single round.
TEST_F(AaxChunkTest, DamagedChunksNeverCrashAndKeepThePreviousPreset)
{
    Edit(parameters);
    const Bytes good = GetChunk(parameters);
    // The fixed seed repeats the same damage on each run, so a failing round number can be
    // reproduced.
    std::mt19937 random(64);
    int refused = 0;
    for (int round = 0; round < 150; ++round)
    {
        Bytes bad = good;
        // One to eight flips a round. The mask lies between 1 and 255, never 0, so each flip
        // changes the byte it lands on.
        const int flips = 1 + int(random() % 8);
        for (int f = 0; f < flips; ++f)
            bad[random() % bad.size()] ^= uint8_t(1 + random() % 255);
        // Every fifth round also cuts the record to between 56 bytes and one byte less than its
        // full length, so the header itself stays whole.
        if (round % 5 == 0)
            bad.resize(56 + random() % (bad.size() - 56));
        // The host's record size is the size of what it holds.
        reinterpret_cast<AAX_SPlugInChunkHeader*>(bad.data())->fSize = int32_t(bad.size());
        if (SetChunk(parameters, bad) != AAX_SUCCESS)
        {
            ++refused;
            EXPECT_STREQ(parameters->GetPreset()->GetPresetName(), "Edited Sound") << round;
            EXPECT_NEAR(TreeParameter(parameters, "L1.lygn")->GetNormalizedValue(), 0.3f, 1e-3f) << round;
        }
        else
            ASSERT_EQ(SetChunk(parameters, good), AAX_SUCCESS);
    }
    // Without one refusal the checks inside the loop would never have run.
    EXPECT_GT(refused, 0);
    // A record shorter than its header, and a null one.
    Bytes tiny(good.begin(), good.begin() + 56);
    reinterpret_cast<AAX_SPlugInChunkHeader*>(tiny.data())->fSize = 12;
    EXPECT_EQ(SetChunk(parameters, tiny), -20008);
    EXPECT_EQ(parameters->SetChunk(AaxFourCC("elck"), nullptr), AAX_ERROR_NULL_OBJECT);
    EXPECT_EQ(GetChunk(parameters), good);
}

// Renders through the parameters object and, for comparison, through a bare synth instance of the
// same engine that bypasses the host-block FIFO.
class AaxRenderTest : public AaxFixture
{
protected:
    // An instance prepared as the parameters object prepares its own, rendered whole.
    CMidiSynthPlugin* MakeDirect()
    {
        // The engine makes the instance, and the test that asks for it has to give it back with
        // RemoveSynthInstance.
        CMidiSynthPlugin* direct = engine->CreateSynthInstance(4);
        CComplexMidiSynthPreset* preset = direct->GetPreset();
        char author[32] = {};
        GetDefaultPresetAuthor(author, sizeof(author));
        // The tree stays locked from the initial preset until the layers match it; the global
        // parameters and playback follow after the unlock.
        direct->LockPresetTree();
        preset->InitPreset(Velmora_Parameters::kSkinName, author);
        preset->ApplyPendingChanges();
        direct->SyncLayersWithTree();
        direct->UnlockPresetTree();
        direct->SyncGlobalParametersFromEngine();
        direct->StartPlayback(true, true, false);
        return direct;
    }
};

TEST_F(AaxRenderTest, A4IsInTuneAtEveryRate)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f})
    {
        CTestController host;
        // Set before Make, since the engine is expected to have the rate as soon as the instance
        // is initialised.
        host.sampleRate = rate;
        Velmora_Parameters* p = Make(host);
        EXPECT_EQ(engine->GetSampleRate(), int(rate));
        CTestMidiNode notes;
        notes.Add(0, 0x90, 69, 101);
        std::vector<float> all, l(1000), r(1000);
        // Renders the analysis window plus at least a quarter of a second. At 44.1 kHz the bound
        // is 76561 frames, so 77 blocks give 77000, and the first 11464 stay outside the window.
        for (int b = 0; b * 1000 < 65536 + int(rate) / 4; ++b)
        {
            // The note goes in with the first block and is never released, so it is still held
            // when the window is taken.
            Render(p, 1000, l.data(), r.data(), b == 0 ? &notes : nullptr);
            all.insert(all.end(), l.begin(), l.end());
        }
        EXPECT_NEAR(PeakFrequency(all, rate), 440.0, 1.0) << rate;
        Finish(p);
    }
}

// Cuts one render into irregular host blocks and compares it with the engine's own block lengths.
// A frame lost, repeated or moved at a block boundary shows up as a mismatch.
TEST_F(AaxRenderTest, AnyBlockLengthsGiveTheDirectRenderBitForBitWithinTheirBuffers)
{
    CMidiSynthPlugin* direct = MakeDirect();
    std::mt19937 random(5);
    // The list covers an empty block, single frames, odd lengths and blocks beyond 8192 frames;
    // forty random lengths below 3000 follow.
    std::vector<int> sizes = {1, 100, 2, 3, 7, 13, 101, 509, 0, 1021, 8192, 10000, 16384, 1};
    for (int i = 0; i < 40; ++i)
        sizes.push_back(int(random() % 3000));
    constexpr float kGuard = 12345.0f;
    std::vector<float> via, viaRight;
    bool sent = false;
    for (int n : sizes)
    {
        // One frame past the block: the render never writes beyond what the host gave.
        std::vector<float> l(size_t(n) + 1, kGuard), r(size_t(n) + 1, kGuard);
        CTestMidiNode notes;
        // Waits for a block that has frames, so the note falls on the first rendered frame even if
        // the list is reordered to begin with 0.
        if (!sent && n > 0)
        {
            notes.Add(0, 0x90, 69, 101);
            sent = true;
        }
        Render(parameters, n, l.data(), r.data(), &notes);
        ASSERT_EQ(l[size_t(n)], kGuard) << n;
        ASSERT_EQ(r[size_t(n)], kGuard) << n;
        via.insert(via.end(), l.begin(), l.begin() + n);
        viaRight.insert(viaRight.end(), r.begin(), r.begin() + n);
    }
    std::vector<float> expected, expectedRight, l(8192), r(8192);
    SMidiEvent on = MakeMidiEvent(0x90, 69, 101);
    on.packetLength = 3;
    sent = false;
    // The direct render advances in whole blocks and may run past the other one; the comparison
    // stops at the shorter length.
    while (expected.size() < via.size())
    {
        int length = 0, subBlock = 0;
        direct->GetHostBlockLayout(512, &length, &subBlock);
        direct->SetBlockSize(length, subBlock);
        // Tempo and song position have to match what the parameters object passes on, or
        // tempo-dependent parts of the sound could differ.
        direct->SetTransportInfo(120.0f, -1.0f, 4, 4);
        ASSERT_TRUE(direct->ProcessBlock(&on, sent ? 0 : 1, nullptr, nullptr, l.data(), r.data(), length));
        sent = true;
        expected.insert(expected.end(), l.begin(), l.begin() + length);
        expectedRight.insert(expectedRight.end(), r.begin(), r.begin() + length);
    }
    double energy = 0.0;
    int mismatches = 0, first = -1;
    for (size_t i = 0; i < via.size(); ++i)
    {
        energy += double(via[i]) * via[i];
        // Compares the bits and not the values, so 0.0 against -0.0 counts as a difference.
        if (std::memcmp(&via[i], &expected[i], 4) != 0 || std::memcmp(&viaRight[i], &expectedRight[i], 4) != 0)
        {
            if (first < 0)
                first = int(i);
            ++mismatches;
        }
    }
    // Rules out a match between two silent renders.
    EXPECT_GT(energy, 1.0);
    EXPECT_EQ(mismatches, 0) << "first at " << first;
    engine->RemoveSynthInstance(direct);
}

TEST_F(AaxRenderTest, BlockLayoutFollowsTheBufferSettingAndTheRate)
{
    // 64-frame sub-blocks at 44.1 kHz: N = 100 renders two of them, and the FIFO keeps 28.
    engine->SetGlobalSetting(kSettingEngineBufferSize, 3);
    std::vector<float> l(101), r(101);
    Render(parameters, 100, l.data(), r.data());
    EXPECT_EQ(parameters->GetSynthInstance()->GetSubBlockSize(), 64);
    EXPECT_EQ(parameters->GetFifo().GetFill(), 28);
    // At 96 kHz the sub-block doubles.
    CTestController host;
    host.sampleRate = 96000.0f;
    Velmora_Parameters* fast = Make(host);
    // One sub-block of 128 frames now covers the 100, which leaves 28 again. The fill is the same
    // as in the first case, so only the sub-block size tells the two apart.
    Render(fast, 100, l.data(), r.data());
    EXPECT_EQ(fast->GetSynthInstance()->GetSubBlockSize(), 128);
    EXPECT_EQ(fast->GetFifo().GetFill(), 28);
    Finish(fast);
}

TEST_F(AaxRenderTest, PacketsAreClampedIntoTheBlockAndThoseBeyondTheBufferDropped)
{
    std::vector<float> l(256), r(256);
    // A note whose time lies past the block still plays in it.
    CTestMidiNode late;
    late.Add(1000000, 0x90, 69, 101);
    double energy = 0.0;
    for (int b = 0; b < 8; ++b)
    {
        Render(parameters, 256, l.data(), r.data(), b == 0 ? &late : nullptr);
        for (float x : l)
            energy += double(x) * x;
    }
    EXPECT_GT(energy, 1e-3);
    // 600 packets in one call: 512 are taken, the rest counted.
    CTestMidiNode flood;
    // The times wrap, so packet 256 is back at frame 0 and the list isn't in time order.
    for (int i = 0; i < 600; ++i)
        flood.Add(uint32_t(i % 256), 0xB0, 7, uint8_t(i % 128));
    Render(parameters, 256, l.data(), r.data(), &flood);
    // 600 packets less the 512 of kEventCapacity leave 88. The late note above was moved into its
    // block and must not be counted here.
    EXPECT_EQ(parameters->GetDroppedPacketCount(), 88u);
    for (float x : l)
        ASSERT_TRUE(std::isfinite(x));
}

TEST_F(AaxRenderTest, TempoFromTheHostUnlessZeroOrInternal)
{
    CMidiSynthPlugin* synth = parameters->GetSynthInstance();
    std::vector<float> l(128), r(128);
    Render(parameters, 128, l.data(), r.data(), nullptr, 90.0);
    // 90 beats per minute over 60 seconds is 1.5 beats per second.
    EXPECT_FLOAT_EQ(synth->GetBeatsPerSecond(), 1.5f);
    // The length of a beat is counted in oversampled frames: 44100 / 1.5 = 29400, times the
    // oversampling factor.
    EXPECT_FLOAT_EQ(synth->GetSamplesPerBeat(), float(synth->GetOversamplingFactor() * 44100) / 1.5f);
    EXPECT_FLOAT_EQ(synth->GetSongPosition(), -1.0f);
    // Zero, negative and NaN tempos are passed over, and the last usable one, 90, stays in force.
    for (double tempo : {0.0, -20.0, std::nan("")})
    {
        Render(parameters, 128, l.data(), r.data(), nullptr, tempo);
        EXPECT_FLOAT_EQ(synth->GetBeatsPerSecond(), 1.5f) << tempo;
    }
    EXPECT_DOUBLE_EQ(parameters->GetLastHostTempo(), 90.0);
    // The engine's own tempo when the setting says so.
    engine->SetGlobalSetting(kSettingTempoSource, 1);
    // 150 / 60 = 2.5 beats per second must win although the host still reports 90.
    engine->SetGlobalSettingFloat(kSettingInternalTempo, 150.0f);
    Render(parameters, 128, l.data(), r.data(), nullptr, 90.0);
    EXPECT_FLOAT_EQ(synth->GetBeatsPerSecond(), 2.5f);
    engine->SetGlobalSetting(kSettingTempoSource, 0);
}

TEST_F(AaxRenderTest, UnusableHostRatesAreRefused)
{
    ASSERT_EQ(engine->GetSampleRate(), 44100);
    // NaN fails ordinary range comparisons, 1e20 doesn't fit an int, and 0.5 would become 0 on
    // conversion. In each case the engine keeps its rate and the instance is still made.
    for (float rate : {std::nanf(""), 0.0f, -48000.0f, 1e20f, 0.5f})
    {
        CTestController host;
        host.sampleRate = rate;
        Velmora_Parameters* p = Make(host);
        EXPECT_EQ(engine->GetSampleRate(), 44100) << rate;
        EXPECT_NE(p->GetSynthInstance(), nullptr);
        Finish(p);
    }
}

TEST_F(AaxRenderTest, TheCallbackAllocatesNothing)
{
    std::vector<float> l(10000), r(10000);
    CTestMidiNode notes;
    notes.Add(3, 0x90, 69, 101);
    notes.Add(40, 0x91, 72, 90);
    notes.Add(80, 0xB0, 1, 64);
    // An uncounted pass first, so that one-time work of the first renders stays out of the count.
    // The counted pass goes up to 10000 frames, longer than any block here, so growing a buffer
    // for a longer block would be caught.
    for (int n : {512, 100, 4096})
        Render(parameters, n, l.data(), r.data(), &notes);
    ResetAllocationCount();
    // Counting covers the render calls alone: buffers and notes are built before it, and it ends
    // before the expectation, which may allocate itself.
    SetAllocationCounting(true);
    for (int n : {512, 100, 1, 4096, 333, 10000})
        Render(parameters, n, l.data(), r.data(), &notes);
    SetAllocationCounting(false);
    EXPECT_EQ(GetAllocationCount(), 0);
}

TEST_F(AaxChunkTest, AChunkWhoseAddedLayersHaveEveryInsertWithRoutingsPlays)
{
    // The inserts of the layers the chunk adds are made before those layers run; the first block
    // after the restore reads their routings.
    ASSERT_TRUE(everyinsert::AddLayersWithEveryInsert(*parameters->GetSynthInstance(), true));
    const Bytes saved = GetChunk(parameters);
    ASSERT_FALSE(saved.empty());
    CTestController other;
    Velmora_Parameters* fresh = Make(other);
    std::vector<float> l(512), r(512);
    // The instance has already rendered its original layers when the chunk arrives, so the restore
    // changes a synth that is in use.
    Render(fresh, 512, l.data(), r.data());
    ASSERT_EQ(SetChunk(fresh, saved), AAX_SUCCESS);
    ASSERT_EQ(fresh->GetSynthInstance()->GetLayerCount(), 3);
    // Sixteen blocks carry the note through 8192 frames. A NaN or infinity in either channel at
    // any frame fails the test.
    for (int b = 0; b < 16; ++b)
    {
        CTestMidiNode notes;
        if (b == 0)
            notes.Add(0, 0x90, 60, 100);
        Render(fresh, 512, l.data(), r.data(), &notes);
        for (size_t i = 0; i < l.size(); ++i)
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << b;
    }
    Finish(fresh);
}
