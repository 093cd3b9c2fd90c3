// The oscillator inside a synth instance's voices, with every module registered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <cmath>
#include <vector>

#include "dsp/DspTables.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "modules/oscillators/BasicOscillatorChunkInstance.h"
#include "modules/oscillators/tests/FrequencyMeasure.h"
#include "modules/tests/RenderA4.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModuleCollection.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

namespace
{
using B = CBasicOscillatorChunkInstance;

// The oscillator inside a synth instance's voices: the instance builds its own tree and the
// layer's voices build "ob1" from it; A4 through the layer, voice and mix.
// A running engine, whose library the instance's tree takes its waveforms from.
class BasicOscillatorInstanceTest : public enginetest::EngineFixture
{
protected:
    static constexpr int kRate = 48000;
    void SetUp() override
    {
        enginetest::EngineFixture::SetUp();
        // The engine has to run before an instance is built: the instance's tree resolves its
        // waveforms as it is made, and GetWaveTableManager() must then have a library to give.
        ASSERT_NE(nullptr, StartEngine(kRate));
        BuildStaticTables();
    }
};

TEST_F(BasicOscillatorInstanceTest, SoundsA4ThroughTheSynthInstance)
{
    // A local, so it is destroyed when the test body ends, before the fixture's TearDown runs.
    CMidiSynthPlugin synth(nullptr, kRate, 0);
    ASSERT_NE(nullptr, synth.GetRoot());
    CSynthModule* module = synth.GetRoot()->GetLayerNode(0)->GetModules()->FindModule("ob1");
    ASSERT_NE(nullptr, module);
    auto* own = dynamic_cast<B*>(module->GetNode());
    ASSERT_NE(nullptr, own);
    // The node's own waveform, resolved from the library when the tree was made.
    CResourceObject* resource = static_cast<CWaveformParameter*>(own->GetParameter(B::kWaveform))->GetResource();
    ASSERT_NE(nullptr, resource);
    // Compares pointers, not contents: the node must hold the library's own object, not an equal
    // copy.
    EXPECT_EQ(GetWaveTableManager()->GetSingleCycleWaveform(0), resource);
    synth.SetBlockSize(256, 32);
    synth.StartPlayback(false, false, false);
    // 48000 / 256 rounds down to 187 blocks, so 47872 frames, just under a second.
    const std::vector<float> left = rendertest::RenderA4(synth, 256, kRate / 256, -1);
    float peak = 0.0f;
    for (float v : left)
    {
        // Checked sample by sample because std::max(peak, NaN) returns peak, so a NaN would
        // otherwise pass unnoticed.
        ASSERT_TRUE(std::isfinite(v));
        peak = std::max(peak, std::fabs(v));
    }
    ASSERT_GT(peak, 0.01f);
    // The first 4800 frames, 0.1 s at 48 kHz, are left out so that the attack does not disturb the
    // measurement.
    EXPECT_NEAR(osctest::RisingCrossingFrequency(std::vector<float>(left.begin() + 4800, left.end()), kRate), 440.0, 1.0);
}

// A mono 16-bit WAV file of a 440 Hz sine, with a sampler chunk naming a unity note when given.
void WriteToneFile(const std::string& path, int rate, int frames, int unityNote)
{
    std::vector<uint8_t> b;
    // Shifting the bytes out low end first gives the little-endian order WAV needs, whatever the
    // host's own byte order.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(t[i]));
    };
    // A chunk is an 8-byte header, tag and size, plus its body. A negative unity note leaves the
    // whole chunk out, so it then adds nothing to the RIFF size.
    const uint32_t sampler = unityNote >= 0 ? 8 + 36 : 0;
    tag("RIFF");
    // The RIFF size counts everything after itself: 4 for "WAVE", 24 for the fmt chunk, the
    // sampler chunk if present, 8 for the data header and 2 bytes a frame. For 144000 frames
    // without a sampler chunk that is 36 + 288000 = 288036.
    put32(4 + 24 + sampler + 8 + uint32_t(frames) * 2);
    tag("WAVE");
    tag("fmt ");
    put32(16);
    // Format 1 is integer PCM, followed by one channel, the rate, the bytes per second, 2 bytes
    // per frame and 16 bits per sample.
    put16(1);
    put16(1);
    put32(uint32_t(rate));
    put32(uint32_t(rate) * 2);
    put16(2);
    put16(16);
    if (unityNote >= 0)
    {
        tag("smpl");
        put32(36);
        // Nine 32-bit words make up the 36 bytes announced above. The third is the sample period
        // in nanoseconds, 20833 at 48000 Hz, and the fourth the unity note. The zero loop count
        // near the end means no loop records follow.
        for (uint32_t v : {0u, 0u, uint32_t(1000000000.0 / rate), uint32_t(unityNote), 0u, 0u, 0u, 0u, 0u})
            put32(v);
    }
    tag("data");
    put32(uint32_t(frames) * 2);
    // The cast through int16_t keeps the two's complement bits of negative samples. The peak of
    // 12000 stays well inside the 16-bit range.
    for (int i = 0; i < frames; ++i)
        put16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(12000.0 * std::sin(6.283185307179586 * 440.0 * i / rate)))));
    FILE* f = std::fopen(path.c_str(), "wb");
    // A failed ASSERT ends only this helper, and the calling test goes on.
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(b.size(), std::fwrite(b.data(), 1, b.size(), f));
    std::fclose(f);
}

// Loads sample files into a live instance and listens to the result. A test writes a file into the
// folder, Create turns it into a preset or layer, and PlayedFrequency plays a note through the
// same instance to measure its pitch.
class SampleFileLayerTest : public BasicOscillatorInstanceTest
{
protected:
    void SetUp() override
    {
        BasicOscillatorInstanceTest::SetUp();
        folder = (Root() / "sounds").string();
        std::filesystem::create_directories(folder);
        synth = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        ASSERT_NE(nullptr, synth->GetRoot());
        synth->SetBlockSize(256, 32);
    }
    void TearDown() override
    {
        // The instance goes first, while the engine it was built on is still up.
        synth.reset();
        BasicOscillatorInstanceTest::TearDown();
    }
    // The preset object's new preset (or layer) from a file, applied and played as a load is.
    void Create(const std::string& path, const char* target)
    {
        {
            // The library scope covers both the creation and the applying of the pending changes,
            // and the inner braces end it before the layers are synced. The result is 0 even for
            // an unreadable file, which is reported through the root's missing resources instead.
            CWaveLibraryScope library;
            EXPECT_EQ(0, synth->GetPreset()->CreateFromSampleFile(path.c_str(), target));
            synth->LockPresetTree();
            synth->GetPreset()->ApplyPendingChanges();
            synth->UnlockPresetTree();
        }
        // The tree has changed by now, so the layers are brought in line with it before playback
        // restarts.
        synth->SyncLayersWithTree();
        synth->StartPlayback(true, false, false);
    }
    // The frequency the layers sound at for a held note, measured after the attack.
    double PlayedFrequency(int note)
    {
        std::vector<float> left, l(256), r(256);
        SMidiEvent on{};
        on.status = 0x90;
        on.data1 = static_cast<uint8_t>(note);
        on.data2 = 100;
        for (int b = 0; b < kRate / 256; ++b)
        {
            // Only the first block carries the note-on; the other 186 let the note ring.
            EXPECT_TRUE(synth->ProcessBlock(b == 0 ? &on : nullptr, b == 0 ? 1 : 0, nullptr, nullptr, l.data(), r.data(), 256));
            left.insert(left.end(), l.begin(), l.end());
        }
        SMidiEvent off = on;
        off.status = 0x80;
        // Nearly a second is rendered after the note-off and thrown away, giving the release time
        // to fade before another call measures its own note.
        for (int b = 0; b < kRate / 256; ++b)
            synth->ProcessBlock(b == 0 ? &off : nullptr, b == 0 ? 1 : 0, nullptr, nullptr, l.data(), r.data(), 256);
        float peak = 0.0f;
        for (size_t i = 4800; i < left.size(); ++i)
            peak = std::max(peak, std::fabs(left[i]));
        // A frequency read from silence would mean nothing. This is an EXPECT because ASSERT
        // cannot be used in a function that returns a value.
        EXPECT_GT(peak, 0.01f) << "note " << note;
        return osctest::RisingCrossingFrequency(std::vector<float>(left.begin() + 4800, left.end()), kRate);
    }
    // The layer stops sounding, as its bypass switch in the editor does.
    void BypassLayer(int layer)
    {
        synth->LockPresetTree();
        CParameter* bypass = synth->GetRoot()->GetLayerNode(layer)->FindParameter("bp");
        EXPECT_NE(nullptr, bypass);
        // A failed EXPECT does not stop the function, so the null case still needs its own guard.
        if (bypass)
            bypass->SetPendingValue(1);
        synth->GetPreset()->ApplyPendingChanges();
        synth->UnlockPresetTree();
        synth->SyncLayersWithTree();
    }
    B* Oscillator(int layer)
    {
        CSynthModuleCollectionChunkInstance* modules = synth->GetRoot()->GetLayerNode(layer)->GetModules();
        // Gives null when the layer has no such oscillator, so callers check the result before
        // using it.
        return dynamic_cast<B*>(modules->GetItemOfType(CT_BASIC_OSCILLATOR, 0));
    }
    const char* LayerName(int layer)
    {
        return static_cast<CStringParameter*>(synth->GetRoot()->GetLayerNode(layer)->GetNameParameter())->GetText();
    }

    std::string folder;
    std::unique_ptr<CMidiSynthPlugin> synth;
};

TEST_F(SampleFileLayerTest, ALayerFromAWavFilePlaysItAtTheRootNoteItsNameGives)
{
    const std::string path = folder + "/Tone A4.wav";
    // No sampler chunk is written, so the root can come only from the name: A4 is key 69. Three
    // seconds are enough even an octave up, where 47872 output frames use up 95744 of the file's
    // 144000.
    WriteToneFile(path, kRate, kRate * 3, -1);
    Create(path, nullptr);
    ASSERT_EQ(1, synth->GetRoot()->GetLayerCount());
    EXPECT_STREQ("Tone A4", synth->GetPreset()->GetPresetName());
    EXPECT_STREQ("Layer 1", LayerName(0));
    EXPECT_TRUE(synth->GetRoot()->GetMissingResources().empty());
    B* osc = Oscillator(0);
    ASSERT_NE(nullptr, osc);
    // The step sits above the low 7 bits of the value, so 896 to 1023 all read as step 7.
    EXPECT_EQ(7, osc->GetParameter(B::kWaveType)->GetValue() >> 7);
    auto* map = dynamic_cast<CSfzFile*>(static_cast<CWaveformParameter*>(osc->GetParameter(B::kWaveform))->GetResource());
    ASSERT_NE(nullptr, map);
    EXPECT_GT(map->GetReferenceCount(), 0);
    // One region over every key and velocity, its pitch centre the note the name spells.
    bool only = false;
    CSfzRegion* region = map->GetFirstRegion(&only);
    ASSERT_NE(nullptr, region);
    EXPECT_EQ(69, region->GetPitchKeycenter());
    EXPECT_EQ(0, region->GetLoKey());
    EXPECT_EQ(127, region->GetHiKey());
    ASSERT_NE(nullptr, region->GetSampleData());
    // The frame count and rate match what was written, so loading does not resample.
    EXPECT_EQ(kRate * 3, region->GetSampleData()->GetFrameCount());
    EXPECT_EQ(kRate, region->GetSampleData()->GetSampleRate());
    // The running instance plays the file's tone at its root note and an octave above.
    EXPECT_NEAR(440.0, PlayedFrequency(69), 1.0);
    // 81 is 12 keys above the root, so the pitch doubles; the tolerance doubles with it.
    EXPECT_NEAR(880.0, PlayedFrequency(81), 2.0);
    // A second preset from the same file takes the library's sample again.
    Create(path, nullptr);
    auto* again = dynamic_cast<CSfzFile*>(static_cast<CWaveformParameter*>(Oscillator(0)->GetParameter(B::kWaveform))->GetResource());
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(region->GetSampleData(), again->GetFirstRegion(&only)->GetSampleData());
}

TEST_F(SampleFileLayerTest, ASamplerChunkGivesTheRootNoteAndANewLayerLeavesTheOthers)
{
    // Unity note 57: the file's 440 Hz sounds at A3, so A4 plays it an octave up.
    const std::string path = folder + "/Pad.wav";
    // "Pad" spells no note, which leaves the chunk as the source of the root.
    WriteToneFile(path, kRate, kRate * 3, 57);
    CSynthModule* first = synth->GetRoot()->GetLayerNode(0)->GetModules()->FindModule("ob1");
    ASSERT_NE(nullptr, first);
    // Read before the new layer is made, to show afterwards that the first layer still holds the
    // same waveform object.
    CResourceObject* before = static_cast<CWaveformParameter*>(first->GetNode()->GetParameter(B::kWaveform))->GetResource();
    Create(path, "new");
    ASSERT_EQ(2, synth->GetRoot()->GetLayerCount());
    EXPECT_STREQ("Pad", LayerName(1));
    EXPECT_EQ(before, static_cast<CWaveformParameter*>(first->GetNode()->GetParameter(B::kWaveform))->GetResource());
    ASSERT_NE(nullptr, Oscillator(1));
    EXPECT_NE(nullptr, dynamic_cast<CSfzFile*>(
                           static_cast<CWaveformParameter*>(Oscillator(1)->GetParameter(B::kWaveform))->GetResource()));
    bool only = false;
    auto* map = dynamic_cast<CSfzFile*>(static_cast<CWaveformParameter*>(Oscillator(1)->GetParameter(B::kWaveform))->GetResource());
    ASSERT_NE(nullptr, map);
    EXPECT_EQ(57, map->GetFirstRegion(&only)->GetPitchKeycenter());
    EXPECT_TRUE(synth->GetRoot()->GetMissingResources().empty());
    // Both layers sound: the first one's A4 and the new one's file an octave up.
    BypassLayer(0);
    // Layer 0 would play its own A4 at 440 Hz into the same mix, so it is silenced to measure the
    // new layer alone.
    EXPECT_NEAR(880.0, PlayedFrequency(69), 2.0);
}

TEST_F(SampleFileLayerTest, AFileAtAnotherRatePlaysAtItsOwnPitchInAnInstanceThatAlreadyPlayed)
{
    for (int rate : {44100, 96000})
    {
        SCOPED_TRACE(rate);
        // Played only to put the instance in use before the load; the frequency is ignored. On the
        // second pass this plays the 44100 Hz file's layer.
        PlayedFrequency(60);
        const std::string path = folder + "/Tone A4 " + std::to_string(rate) + ".wav";
        WriteToneFile(path, rate, rate * 2, -1);
        Create(path, nullptr);
        // If the file's rate were ignored, 44100 would sound at about 479 Hz and 96000 at 220 Hz,
        // both far outside the tolerance.
        EXPECT_NEAR(440.0, PlayedFrequency(69), 1.0);
    }
}

TEST_F(SampleFileLayerTest, AFileThatIsNoSoundGivesAnInitLayerAndAMessage)
{
    const std::string path = folder + "/Broken.wav";
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not a wave file at all", f);
        std::fclose(f);
    }
    // Three ways to fail: a file with the wrong content, a missing WAV and a missing file with
    // another extension.
    for (const std::string& p : {path, folder + "/Missing.wav", folder + "/notes.txt"})
    {
        SCOPED_TRACE(p);
        Create(p, nullptr);
        ASSERT_EQ(1, synth->GetRoot()->GetLayerCount());
        B* osc = Oscillator(0);
        ASSERT_NE(nullptr, osc);
        EXPECT_NE(7, osc->GetParameter(B::kWaveType)->GetValue() >> 7);
        // Exactly one message on each pass, so those of earlier loads must not pile up.
        ASSERT_EQ(1u, synth->GetRoot()->GetMissingResources().size());
        EXPECT_EQ("Sample file could not be read: " + p, synth->GetRoot()->GetMissingResources()[0]);
        // The init layer still sounds.
        EXPECT_GT(PlayedFrequency(69), 100.0);
    }
}
}  // namespace
