/*
 * Checks the lists an engine loads or computes at start: strings, scales, drum maps, skins,
 * formants, noises, envelope models and windows. Tests that need special data write or delete
 * files below the data, user or public folder before StartEngine, because the lists are built
 * during construction. They then read entries by index and compare them with known values or with
 * the formula behind them. The lists belong to the engine, so pointers and references taken from
 * it are not used after StopEngine.
 */
#include <gtest/gtest.h>

#include "content/SkinDefinition.h"
#include "engine/EngineResources.h"
#include "engine/MidiSynthEngine.h"
#include "engine/SampledNoises.h"
#include "engine/Tuning.h"
#include "engine/tests/EngineTestSupport.h"
#include "presettree/ParameterMetadata.h"
#include "samples/Scale.h"
#include "waves/TransformProcessors.h"

#include <cmath>
#include <cstring>
#include <vector>

using namespace enginetest;

using EngineResources = EngineFixture;

namespace
{
// Builds a skin file whose opening element carries name, application, scale factor and chunk
// version on a single line. The name is inserted unescaped, so it must not contain quotes or
// markup characters.
std::string SkinLine(const std::string& name, int scale, int version, const std::string& application = "Velmora3")
{
    return "<vstgui-ui-description version=\"1\" name=\"" + name + "\" application=\"" + application +
           "\" scaleFactor=\"" + std::to_string(scale) + "\" chunkVersion=\"" + std::to_string(version) +
           "\">\n</vstgui-ui-description>\n";
}
} // namespace

TEST_F(EngineResources, InstalledDataIsRead)
{
    CMidiSynthEngine* engine = StartEngine();
    ASSERT_TRUE(engine->IsInitialised());

    const SResourceString* text = engine->FindResourceString("ga4f");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->GetName(), "A4 Reference");
    EXPECT_EQ(engine->FindResourceString("no such id"), nullptr);

    // Factory scales sorted by path; the category is the folder below "Scales".
    ASSERT_EQ(engine->GetScaleCount(), 7);
    EXPECT_STREQ(engine->GetScaleName(0), "Chromatic");
    // "Chromatic" lies directly in the scales folder, so its group is empty and it sorts ahead of
    // the scales in subfolders.
    EXPECT_STREQ(engine->GetScaleGroup(0), "");
    EXPECT_STREQ(engine->GetScaleName(1), "Pythagorean");
    EXPECT_STREQ(engine->GetScaleGroup(1), "Historical");
    bool pentatonicMapped = false;
    for (int i = 0; i < engine->GetScaleCount(); ++i)
        if (std::strcmp(engine->GetScaleName(i), "Major Pentatonic") == 0)
            pentatonicMapped = engine->GetScale(i)->GetKeyboardMapping() != nullptr;
    EXPECT_TRUE(pentatonicMapped);
    // Seven steps of a twelve-tone equal scale are 7 * 100 = 700 cents.
    EXPECT_NEAR(engine->GetScale(0)->GetCents(7), 700.0f, 1e-4f);

    ASSERT_EQ(engine->GetDrumMapCount(), 3);
    EXPECT_STREQ(engine->GetDrumMapName(0), "Analog Kit");
    EXPECT_EQ(engine->GetDrumMap(0)->count, 16);
    EXPECT_EQ(engine->GetDrumMap(0)->entryNotes[0], 36);
    EXPECT_STREQ(engine->GetDrumMap(1)->entryNames[2], "Snare");
    EXPECT_EQ(engine->GetDrumMap(1)->entryNotes[2], 38);
    // With three maps, index 7 is out of range. The map comes back as null but the name as an
    // empty string, so only the map pointer needs a check before use.
    EXPECT_EQ(engine->GetDrumMap(7), nullptr);
    EXPECT_STREQ(engine->GetDrumMapName(7), "");
}

TEST_F(EngineResources, SkinsAreListedAtSixScalesSortedByName)
{
    WriteText(DataFolder() / "Resources" / "Skins" / "Another" / "interface.xml", SkinLine("Another", 100, 71));
    StartEngine();
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    // Byte-wise by name: the space of "VL 3.5" sorts before the digit of "VL3".
    const char* const names[] = {"Another", "VL 3.5 Tranquil Blue", "VL3 Default"};
    // Three skins at six scales make 18 entries. In the loop i / 6 selects the skin and i % 6 the
    // scale: entry 13 is names[2], "VL3 Default", at 120%.
    ASSERT_EQ(engine->GetSkinDefinitionCount(), 18);
    const int scales[] = {100, 120, 140, 160, 180, 200};
    for (int i = 0; i < 18; ++i)
    {
        const CSkinDefinition* skin = engine->GetSkinDefinition(i);
        EXPECT_STREQ(skin->GetName(), names[i / 6]);
        EXPECT_EQ(skin->GetScaleFactor(), scales[i % 6]);
        EXPECT_EQ(skin->GetChunkVersion(), 71);
        const std::string display = std::string(skin->GetName()) + "-" + std::to_string(scales[i % 6]) + "%";
        EXPECT_EQ(display, skin->GetDisplayName());
    }
}

TEST_F(EngineResources, UserSkinsHideFactorySkinsAndUnsuitableSkinsAreSkipped)
{
    // Of the user and public skins written here only two survive. "Scaled" has a base scale other
    // than 100, "Old" has chunk version 70 where 71 is accepted, "Other" belongs to another
    // application, and "Empty" holds no skin file.
    WriteText(UserFolder() / "Skins" / "Mine" / "interface.xml", SkinLine("VL3 Default", 100, 75));
    WriteText(UserFolder() / "Skins" / "Scaled" / "interface.xml", SkinLine("Scaled", 120, 71));
    WriteText(UserFolder() / "Skins" / "Old" / "interface.xml", SkinLine("Old", 100, 70));
    WriteText(PublicFolder() / "Skins" / "Other" / "interface.xml", SkinLine("Other", 100, 71, "Velmora2"));
    WriteText(PublicFolder() / "Skins" / "Shared" / "interface.xml", SkinLine("Shared", 100, 71));
    fs::create_directories(PublicFolder() / "Skins" / "Empty");
    CMidiSynthEngine* engine = StartEngine();
    // "Shared", "VL 3.5 Tranquil Blue" and "VL3 Default" remain, so the count is again 3 * 6 = 18.
    // The user's "VL3 Default" replaces the factory one instead of adding six more entries.
    ASSERT_EQ(engine->GetSkinDefinitionCount(), 18);
    EXPECT_STREQ(engine->GetSkinDefinition(0)->GetName(), "Shared");
    EXPECT_STREQ(engine->GetSkinDefinition(6)->GetName(), "VL 3.5 Tranquil Blue");
    EXPECT_EQ(engine->GetSkinDefinition(6)->GetChunkVersion(), 71);
    EXPECT_STREQ(engine->GetSkinDefinition(12)->GetName(), "VL3 Default");
    // The user's copy won: its chunk version is the one listed.
    EXPECT_EQ(engine->GetSkinDefinition(12)->GetChunkVersion(), 75);
}

TEST_F(EngineResources, SkinDefinitionLine)
{
    // The attributes stand in a different order from SkinLine's and the chunk version is left out.
    // Reading must therefore go by attribute name, and a version that is not given counts as 0.
    WriteText(Root() / "a.xml", "<x name=\"Dark\" scaleFactor=\"100\" application=\"Velmora3\">\n");
    CSkinDefinition dark((Root() / "a.xml").c_str());
    EXPECT_STREQ(dark.GetDisplayName(), "Dark-100%");
    EXPECT_EQ(dark.GetChunkVersion(), 0);
    // A scaled entry is made from a loaded definition and a new scale, without reading the file
    // again. Between equal names the smaller scale sorts first.
    CSkinDefinition scaled(dark, 140);
    EXPECT_STREQ(scaled.GetDisplayName(), "Dark-140%");
    EXPECT_LT(dark.Compare(&scaled), 0);
    EXPECT_GT(scaled.Compare(&dark), 0);
    // A file that cannot be opened leaves the initial values: an empty name, scale 100 and version
    // 57. That differs from a readable file without a version, which gives 0.
    CSkinDefinition missing((Root() / "none.xml").c_str());
    EXPECT_STREQ(missing.GetName(), "");
    EXPECT_EQ(missing.GetScaleFactor(), 100);
    EXPECT_EQ(missing.GetChunkVersion(), 57);
}

TEST_F(EngineResources, UserScalesAreReadIntoTheUserCategory)
{
    // In a Scala file the description comes first, then the number of notes, then the pitches. A
    // value with a decimal point is in cents and one with a slash is a ratio, so 2/1 is the
    // octave.
    WriteText(UserFolder() / "Scales" / "Mine.scl", "Mine\n 2\n 600.0\n 2/1\n");
    WriteText(UserFolder() / "Scales" / "Set" / "Deep.scl", "Deep\n 1\n 2/1\n");
    CMidiSynthEngine* engine = StartEngine();
    int mine = -1, deep = -1;
    for (int i = 0; i < engine->GetScaleCount(); ++i)
    {
        if (std::strcmp(engine->GetScaleName(i), "Mine") == 0)
            mine = i;
        if (std::strcmp(engine->GetScaleName(i), "Deep") == 0)
            deep = i;
    }
    // These assertions end the test before an index of -1 could be passed to GetScaleGroup.
    ASSERT_GE(mine, 0);
    ASSERT_GE(deep, 0);
    EXPECT_STREQ(engine->GetScaleGroup(mine), "User");
    // The subfolder is appended to "User" with a backslash, although the file paths here are
    // joined with a slash.
    EXPECT_STREQ(engine->GetScaleGroup(deep), "User\\Set");
}

TEST_F(EngineResources, MissingFactoryFoldersLeaveListsEmpty)
{
    fs::remove_all(DataFolder() / "Resources" / "Drum Maps");
    fs::remove(DataFolder() / "Resources" / "ResourceStrings.xml");
    CMidiSynthEngine* engine = StartEngine();
    // Drum maps and resource strings are optional, so the engine still counts as initialised. The
    // parameter metadata is different: without it construction stops early.
    EXPECT_TRUE(engine->IsInitialised());
    EXPECT_EQ(engine->GetDrumMapCount(), 0);
    EXPECT_EQ(engine->FindResourceString("GA4F"), nullptr);
}

TEST_F(EngineResources, FormantDefinitions)
{
    CMidiSynthEngine* engine = StartEngine();
    ASSERT_EQ(engine->GetFormantCount(), 25);
    // The list is ordered by voice and then by vowel, five vowels to a voice. Voice 1, vowel 3
    // gives 1 * 5 + 3 = 8, and the last entry is 4 * 5 + 4 = 24.
    const SFormantDefinition* bassO = engine->GetFormantDefinition(1 * 5 + 3);
    ASSERT_NE(bassO, nullptr);
    EXPECT_STREQ(bassO->voice, "Bass");
    EXPECT_STREQ(bassO->vowel, "o");
    EXPECT_STREQ(engine->GetFormantGroup(8), "Bass");
    EXPECT_STREQ(engine->GetFormantName(8), "o");
    EXPECT_FLOAT_EQ(bassO->frequency[1], 750.0f);
    EXPECT_FLOAT_EQ(bassO->gainDb[2], -21.0f);
    EXPECT_FLOAT_EQ(bassO->bandwidth[4], 120.0f);
    // The linear gain is 10^(dB / 20), so -11 dB becomes about 0.282.
    EXPECT_NEAR(bassO->gain[1], std::pow(10.0f, -11.0f * 0.05f), 1e-6f);
    // The filter quality is centre frequency divided by bandwidth, here 400 / 40 = 10.
    EXPECT_FLOAT_EQ(bassO->q[0], 400.0f / 40.0f);
    const SFormantDefinition* tenorU = engine->GetFormantDefinition(24);
    EXPECT_STREQ(tenorU->voice, "Tenor");
    EXPECT_FLOAT_EQ(tenorU->frequency[4], 3300.0f);
    // The pitch fields follow the rate tables.
    EXPECT_GT(bassO->basePitch, 0.0f);
    // Relative pitches are measured from the first formant. The second, at 750 Hz against 400 Hz,
    // must be positive, and the first is exactly 0 against itself.
    EXPECT_GT(bassO->relativePitch[1], 0.0f);
    EXPECT_FLOAT_EQ(bassO->relativePitch[0], 0.0f);
}

TEST_F(EngineResources, SampledNoisesAndHiss)
{
    CMidiSynthEngine* engine = StartEngine();
    const auto& noises = GetSampledNoises();
    const auto& hiss = GetHissNoises();
    ASSERT_EQ(noises.size(), 8u);
    ASSERT_EQ(hiss.size(), 6u);
    // The free function returns the engine's own list and not a copy, so the reference is good
    // only while the engine lives.
    EXPECT_EQ(&noises, &engine->GetSampledNoises());
    const int32_t noiseLengths[] = {176400, 176400, 176400, 88839, 88257, 88249, 88496, 88346};
    const int32_t hissLengths[] = {88200, 88200, 88398, 88303, 88473, 88259};
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ(noises[i]->sampleCount, noiseLengths[i]);
        EXPECT_EQ(noises[i]->kind, 1);
        EXPECT_FLOAT_EQ(noises[i]->gain, 0.707f);
    }
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(hiss[i]->sampleCount, hissLengths[i]);
        // The first hiss entry is generated and has kind 0, while the recorded hisses have kind 2
        // and the sampled noises above have kind 1.
        EXPECT_EQ(hiss[i]->kind, i == 0 ? 0 : 2);
    }
    EXPECT_STREQ(noises[0]->name, "Sampled White");
    EXPECT_STREQ(hiss[3]->name, "Sampled Vuza20 Hiss");
    EXPECT_FLOAT_EQ(hiss[3]->gain, 0.3f);
    EXPECT_STREQ(engine->GetNoiseDefinitionName(0), "Off");
    EXPECT_EQ(engine->GetNoiseDefinitionCount(), 6);

    // "Off" is a generated near-silence.
    float loudest = 0.0f;
    for (int32_t i = 0; i < hiss[0]->sampleCount; ++i)
        loudest = std::max(loudest, std::fabs(hiss[0]->samples[i]));
    EXPECT_LE(loudest, 1e-7f);

    // The recordings were read: real signal, crossings spread through the recording.
    for (const auto* list : {&noises, &hiss})
        for (size_t n = list == &hiss ? 1 : 0; n < list->size(); ++n)
        {
            // The hiss list is walked from entry 1, because its entry 0 is the generated "Off",
            // which would fail the energy check.
            const SSampledNoise* noise = (*list)[n];
            double energy = 0.0;
            for (int32_t i = 0; i < noise->sampleCount; ++i)
                energy += double(noise->samples[i]) * noise->samples[i];
            // A mean square above 1e-4 means an RMS level above 0.01, far more than a silent or
            // unread buffer would give.
            EXPECT_GT(energy / noise->sampleCount, 1e-4) << noise->name;
            EXPECT_GT(noise->crossingCount, 100) << noise->name;
            EXPECT_LE(noise->crossingCount, 256) << noise->name;
            // Up to 256 crossings are spread over the recording without its last 512 samples. For
            // 176400 samples the minimum distance is (176400 - 512) / 257 = 684 in integer
            // division.
            const int32_t spacing = (noise->sampleCount - 512) / 257;
            EXPECT_GE(noise->crossings[0], spacing) << noise->name;
            for (int32_t c = 1; c < noise->crossingCount; ++c)
                ASSERT_GE(noise->crossings[c] - noise->crossings[c - 1], spacing) << noise->name;
            EXPECT_EQ(noise->lastCrossing, noise->crossings[noise->crossingCount - 1]);
            EXPECT_LT(noise->lastCrossing, noise->sampleCount - 512);
            EXPECT_GE(noise->startIndex, 0);
            EXPECT_LE(noise->startIndex, 127);
        }
    StopEngine();
    // After the stop the free function yields an empty list, so callers can still loop over it.
    // The references taken above are no longer used at this point.
    EXPECT_TRUE(GetSampledNoises().empty());
}

TEST_F(EngineResources, AMissingRecordingPlaysSilence)
{
    fs::remove(DataFolder() / "Resources" / "Noises" / "Pink.f32");
    WriteText(DataFolder() / "Resources" / "Noises" / "Brown.f32", "too short");
    StartEngine();
    // Both entries keep their full length and a valid buffer, so playback needs no special case.
    // The crossing count is 0, however, so code that picks a crossing must cope with having none.
    for (size_t n : {1u, 2u})
    {
        const SSampledNoise* noise = GetSampledNoises()[n];
        ASSERT_NE(noise->samples, nullptr);
        EXPECT_EQ(noise->sampleCount, 176400);
        EXPECT_FLOAT_EQ(noise->samples[1000], 0.0f);
        EXPECT_EQ(noise->crossingCount, 0);
    }
}

TEST_F(EngineResources, EnvelopeModels)
{
    CMidiSynthEngine* engine = StartEngine();
    ASSERT_EQ(engine->GetEnvelopeModelCount(false), 3);
    ASSERT_EQ(engine->GetEnvelopeModelCount(true), 3);
    const char* const names[] = {"Rurada", "Ruvovo", "Zavaz"};
    for (int list = 0; list < 2; ++list)
        for (int i = 0; i < 3; ++i)
            EXPECT_STREQ(engine->GetEnvelopeModel(list == 1, i)->name, names[i]);
    EXPECT_EQ(engine->GetEnvelopeModel(false, 3), nullptr);

    const SAnalogEnvelopeModel* rurada = engine->GetEnvelopeModel(false, 0);
    EXPECT_EQ(rurada->tableSize, 256);
    EXPECT_EQ(rurada->attackPointCount, 14);
    EXPECT_EQ(rurada->sustainPointCount, 11);
    EXPECT_FLOAT_EQ(rurada->curveFactor, 0.9f);
    // Times are given as samples at 44100 Hz and stored in seconds: 45 samples are about 0.00102
    // s. The decay point below carries an extra factor of 1.02.
    EXPECT_FLOAT_EQ(rurada->attackPoints[0], 45.0f / 44100.0f);
    EXPECT_FLOAT_EQ(rurada->decayPoints[2], 175.0f / 44100.0f * 1.02f);
    EXPECT_FLOAT_EQ(rurada->sustainPoints[10], 1.0f);
    // List A's Rurada starts its sustain table at the first point exactly.
    EXPECT_FLOAT_EQ(rurada->sustainTable[0], rurada->sustainPoints[0]);
    EXPECT_NE(engine->GetEnvelopeModel(true, 0)->sustainTable[0], engine->GetEnvelopeModel(true, 0)->sustainPoints[0]);

    const SAnalogEnvelopeModel* ruvovo = engine->GetEnvelopeModel(false, 1);
    EXPECT_FLOAT_EQ(ruvovo->attackPoints[10], 20.32f);
    EXPECT_FLOAT_EQ(ruvovo->attackShaping, 0.1f);
    EXPECT_FLOAT_EQ(engine->GetEnvelopeModel(false, 2)->releaseShaping, 0.2f);
    // The ninth sustain point is +2.2 dB: the table rises above 1 there and ends at 1.
    float highest = 0.0f;
    // A table size of 256 means 257 entries, since the end point is stored too. That is why the
    // loops over these tables run up to and including 256.
    for (int i = 0; i <= 256; ++i)
        highest = std::max(highest, ruvovo->sustainTable[i]);
    EXPECT_GT(highest, 1.0f);
    EXPECT_NEAR(ruvovo->sustainTable[256], 1.0f, 0.02f);
    // The level comes from decibels: 10^(2.2 / 20) is about 1.288.
    EXPECT_NEAR(ruvovo->sustainPoints[8], std::pow(10.0f, 2.2f * 0.05f), 1e-6f);

    EXPECT_FLOAT_EQ(rurada->levelTable[0], 0.0001f);
    EXPECT_NEAR(rurada->levelTable[256], 0.99f, 1e-4f);
    // The smallest level is 0.0001 and not 0, which keeps the logarithm finite. The first entry is
    // about -9.21.
    EXPECT_NEAR(rurada->logTable[0], std::log(0.0001f / 1.0001f), 1e-5f);
    // The attack table may stay level between neighbours, but may not fall by as much as 1e-6,
    // which leaves room for rounding.
    for (int i = 1; i <= 256; ++i)
        ASSERT_GT(rurada->attackTable[i], rurada->attackTable[i - 1] - 1e-6f) << i;
}

TEST_F(EngineResources, WindowShapes)
{
    CMidiSynthEngine* engine = StartEngine();
    ASSERT_EQ(engine->GetWindowShapeCount(), 6);
    const char* const names[] = {"Rectangle", "Triangle", "Cosine", "Sine", "Gaussian", "Flat Top"};
    for (int w = 0; w < 6; ++w)
    {
        const SWindowShape* shape = engine->GetWindowShape(w);
        EXPECT_STREQ(shape->name, names[w]);
        EXPECT_EQ(shape->size, 1024);
        EXPECT_NEAR(shape->rise[1024], 1.0f, 1e-6f) << names[w];
        // Steps of 128 sample the 1025 entries at nine points, both ends included. The fall is the
        // rise read backwards, so fall[0] equals rise[1024].
        for (int j = 0; j <= 1024; j += 128)
        {
            EXPECT_FLOAT_EQ(shape->lead[j], 0.0f);
            EXPECT_FLOAT_EQ(shape->hold[j], 1.0f);
            EXPECT_FLOAT_EQ(shape->fall[j], shape->rise[1024 - j]);
        }
    }
    EXPECT_FLOAT_EQ(engine->GetWindowShape(1)->rise[0], 0.0f);
    EXPECT_FLOAT_EQ(engine->GetWindowShape(1)->rise[1024], 1.0f);
    // exp(-50) is about 1.9e-22, so the tolerance must be far smaller than usual: with 1e-6 a
    // plain 0 would pass as well.
    EXPECT_NEAR(engine->GetWindowShape(4)->rise[0], std::exp(-50.0), 1e-25);
    EXPECT_GT(engine->GetWindowShape(4)->rise[0], 0.0f);
    // The sine rise covers a quarter period over 1024 steps, so its middle is sin(pi / 4), about
    // 0.707.
    EXPECT_NEAR(engine->GetWindowShape(3)->rise[512], std::sin(M_PI / 4.0), 1e-6);
    EXPECT_EQ(engine->GetWindowShape(6), nullptr);
}

// The Sync processor of a wavetable reads the engine's windows while the engine lives: the
// Triangle starts from silence, the hold between its edges passes the slave at full level.
TEST_F(EngineResources, SyncProcessorReadsTheEngineWindows)
{
    std::vector<float> in(2048), out(2048);
    // The offset of 0.25 makes the first input sample non-zero, so silence at out[0] has to come
    // from the window.
    for (int n = 0; n < 2048; ++n)
        in[n] = 0.25f + 0.5f * static_cast<float>(std::sin(n * 0.01));
    // The processor is created before the engine exists and is still used after it stops. It must
    // therefore look up the windows while processing instead of keeping a pointer from its
    // creation.
    CWaveformProcessor* sync = CreateWaveformProcessor(7, nullptr, true);
    ASSERT_NE(sync, nullptr);
    sync->SetParameter(0, 1.0f); // Triangle
    StartEngine();
    sync->Process(0.0f, in.data(), out.data());
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_LT(out[200], in[200]);
    // Halfway through the 2048 samples the window is in its hold section, so the sample must pass
    // through exactly unchanged.
    EXPECT_EQ(out[1024], in[1024]);
    StopEngine();
    sync->Process(0.0f, in.data(), out.data());
    EXPECT_EQ(out[0], in[0]); // no window list: flat
    sync->Release();
}
