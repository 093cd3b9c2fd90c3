// The modulator's node: its metadata, main-parameter labels, display parameters, version
// upgrade, conversions of the two earlier generations, saving, and the factories' modules.
#include "modules/modulators/tests/ModulatorFixture.h"

#include "engine/VoiceModules.h"
#include "foundation/tests/FilesTestSupport.h"
#include "modules/oscillators/BaseOscillatorChunkInstance.h"
#include "presettree/ChunkFactory.h"
#include "presettree/MetadataCheck.h"

#include <filesystem>
#include <fstream>

namespace
{
using namespace modtest;

// Joins each label to the id of the parameter beside it, as in "Start=ph", so one comparison
// covers wording, binding and order. The arrays hold eight entries, and those past the returned
// count stay null and are not read.
std::vector<std::string> Labels(M* node)
{
    const char* labels[8] = {};
    CParameter* parameters[8] = {};
    const int n = node->GetMainParameters(8, labels, parameters);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(std::string(labels[i]) + "=" + parameters[i]->GetId());
    return out;
}

TEST_F(ModulatorTest, NodeMatchesItsMetadataAndTheFactoriesMakeNodeAndModule)
{
    EXPECT_EQ(M::kParameterCount, node->GetParameterCount());
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
    EXPECT_EQ(201, node->GetNodeNumber());
    ASSERT_EQ(1, node->GetInputCount());
    EXPECT_EQ(node->GetParameter(M::kFmMode), node->GetInputLevelParameter(0));
    EXPECT_EQ(node->GetParameter(M::kFmInput), node->GetInputPort(0));
    EXPECT_EQ(node->GetParameter(M::kOutput), node->GetOutputPort());
    ASSERT_NE(nullptr, GetVoiceModuleCreator(CT_MODULATOR));
    // Declared before the module, which is given its address, so the module is destroyed first.
    CMidiSynthPlugin synth(nullptr, kRate, 0);
    std::unique_ptr<CMIDISynth> module(GetVoiceModuleCreator(CT_MODULATOR)(node, kRate, nullptr, &synth, nullptr,
                                                                            nullptr));
    ASSERT_NE(nullptr, dynamic_cast<CModulatorOscillator*>(module.get()));
    EXPECT_EQ(2, module->GetModuleKind());
}

TEST_F(ModulatorTest, MainParametersFollowWaveAndShape)
{
    using V = std::vector<std::string>;
    // The second entry is bound to ph in each row that has one; what changes is its label. The
    // wave type can outrank the shape type: shape 16 gives Bits with wave type 1 but Phase with
    // wave type 4, and wave type 5 shows no second entry even with shape 9.
    const struct
    {
        int32_t wt, al;
        V labels;
    } cases[] = {
        {5, 9, {"Volume=vl"}},
        {7, 9, {"Volume=vl", "Start=ph"}},
        {9, 0, {"Volume=vl", "Start=ph"}},
        {0, 14, {"Volume=vl", "PulseWidth=ph"}},
        {0, 2, {"Volume=vl", "Phase=ph"}},
        {6, 7, {"Volume=vl", "Bend=ph"}},
        {3, 11, {"Volume=vl", "Sync=ph"}},
        {1, 16, {"Volume=vl", "Bits=ph"}},
        {4, 16, {"Volume=vl", "Phase=ph"}},
    };
    for (const auto& c : cases)
    {
        Step(M::kWaveType, c.wt);
        Step(M::kShapeType, c.al);
        EXPECT_EQ(c.labels, Labels(node)) << c.wt << " " << c.al;
    }
    // Runs over the whole parameter range, so a display parameter added to the node fails here
    // until it joins this list.
    for (int i = 0; i < M::kParameterCount; ++i)
    {
        const bool display = i == M::kWaveType || i == M::kWaveform || i == M::kPhase || i == M::kTone ||
                             i == M::kOffset || i == M::kShapeType || i == M::kShapeAmount;
        EXPECT_EQ(display, node->IsDisplayParameter(i)) << i;
    }
}

TEST_F(ModulatorTest, DisplayDrawsTheCycleWithItsOffsetAndZerosWithoutContent)
{
    // Two floats for each of the 64 columns. The 7.0 lies outside the expected range, so a column
    // left unwritten would show up as the maximum.
    std::vector<float> columns(2 * 64, 7.0f);
    node->ResetToDefaults(true);
    UseWave(sineWave.get());
    Step(M::kWaveType, 1);
    Unit(M::kOffset, 0.5f);
    node->GetDisplayWaveform(columns.data(), 64);
    // A sine from -1 to 1 raised by the 0.5 offset spans -0.5 to 1.5. The tolerance allows for
    // columns that miss the exact peaks.
    const auto [lo, hi] = std::minmax_element(columns.begin(), columns.end());
    EXPECT_NEAR(1.5f, *hi, 0.05f);
    EXPECT_NEAR(-0.5f, *lo, 0.05f);
    UseWave(nullptr);
    node->GetDisplayWaveform(columns.data(), 64);
    for (float v : columns)
        EXPECT_EQ(0.0f, v);
    Step(M::kWaveType, O::kWaveSampleMap);
    // The previous call left zeros behind, so the buffer is filled again; otherwise a call that
    // wrote nothing would pass.
    std::fill(columns.begin(), columns.end(), 7.0f);
    node->GetDisplayWaveform(columns.data(), 64);
    for (float v : columns)
        EXPECT_EQ(0.0f, v);
}

TEST_F(ModulatorTest, VersionSeventyMovesShapeAmountOutOfThePhaseAndTakesTheRatio)
{
    // The upgrade is observed through pending values, which this test sets and reads without
    // committing them.
    auto pending = [&](int i) { return node->GetParameter(i)->GetPendingValue(); };
    auto set = [&](int i, int32_t v) { node->GetParameter(i)->SetPendingValue(v); };
    set(M::kShapeType, 3 * 128);
    set(M::kPhase, 5000);
    set(M::kShapeAmount, 1);
    set(M::kHarmonic, 3 * 128);
    set(M::kOctave, 0);
    // Setting up the test may already have recorded renames, so the check below uses the
    // difference: the one added by moving the phase into the shape amount.
    const int renames = root->GetRenameCount();
    node->UpgradeFromVersion(70);
    EXPECT_EQ(5000, pending(M::kShapeAmount));
    EXPECT_EQ(0, pending(M::kPhase));
    EXPECT_EQ(renames + 1, root->GetRenameCount());
    int32_t ratio = 0, harmonic = 0;
    // The expected pair comes from the converter itself. This checks that the upgrade feeds it the
    // old harmonic and stores both results in the right parameters, not that the ratios themselves
    // are correct.
    ConvertLegacyRatio(3 * 128, &ratio, &harmonic);
    EXPECT_EQ(ratio, pending(M::kSemitones));
    EXPECT_EQ(harmonic, pending(M::kHarmonicSwitch));
    EXPECT_EQ(kParameterCentre, pending(M::kOctave));

    // Shape types 0 and 1 keep the phase; version 71 is not touched.
    set(M::kShapeType, 128);
    set(M::kPhase, 4000);
    node->UpgradeFromVersion(70);
    EXPECT_EQ(4000, pending(M::kPhase));
    set(M::kShapeType, 3 * 128);
    set(M::kOctave, 100);
    // With shape type 3 an upgrade from 70 would clear the phase and set the octave to its centre,
    // so the surviving 4000 and 100 show that nothing ran.
    node->UpgradeFromVersion(71);
    EXPECT_EQ(4000, pending(M::kPhase));
    EXPECT_EQ(100, pending(M::kOctave));
}

// An earlier-generation node: plain parameters, and a waveform parameter bound to its wave type.
class COldNode : public CChunkInstance
{
public:
    COldNode(CParameterChunk* d, const std::vector<std::string>& keys, const std::string& waveKey,
             const std::string& typeKey)
        : CChunkInstance(d, CT_MODULATOR, kCategorySynthModule, nullptr, "m1", "Old", nullptr, 0, -1, -1, 0, nullptr)
    {
        // Filled in when the loop reaches the type key. That key must therefore come before the
        // wave key in the list, or the waveform parameter is bound to a null type.
        CParameter* type = nullptr;
        for (const std::string& k : keys)
        {
            if (k == waveKey)
            {
                AddWaveformParameter(&m_wave, k.c_str(), type);
                continue;
            }
            // Each parameter has its own allocation because the node is given its address, which
            // must stay the same while the vector grows.
            m_plain.push_back(std::make_unique<CParameter>());
            AddParameter(m_plain.back().get(), k.c_str());
            if (k == typeKey)
                type = m_plain.back().get();
        }
        m_registeredParameters = GetParameterCount();
    }
    // The wave belongs to the test fixture, so the parameter lets go of it before it is destroyed.
    ~COldNode() override { m_wave.SetPendingResource(nullptr, false); }
    CWaveformParameter m_wave;
    std::vector<std::unique_ptr<CParameter>> m_plain;
};

// Writes and loads a small metadata set for each earlier generation, then builds old nodes from
// the same key lists, so that CopyFrom has a described source to convert. The sets must be loaded
// before Old looks up a chunk in them, which SetUp takes care of.
class ModulatorEarlierGenerations : public ModulatorTest
{
protected:
    void SetUp() override
    {
        ModulatorTest::SetUp();
        folder = testsupport::MakeTestFolder();
        Write("Velmora", "Modulator", second, "wf", "wt");
        Write("VelmoraOne", "Oscillator", first, "sw", "st");
    }
    void Write(const char* set, const char* chunk, const std::vector<std::string>& keys, const std::string& wave,
               const std::string& type)
    {
        const std::string path = (folder / (std::string(set) + ".xml")).string();
        std::ofstream xml(path);
        xml << "<?xml version=\"1.0\"?>\n<ParameterMetadata version=\"70\">\n<ParameterDisplayTypes/>\n"
               "<ParameterValueLists/>\n<ParameterChunks>\n<ParameterChunk name=\""
            << chunk << "\">\n";
        // The closing quote is shared by both branches. For wf the attributes become
        // type="waveform" waveTypeParameter="wt", while the other keys get type="continuous".
        for (const std::string& k : keys)
            xml << "<Parameter id=\"" << k << "\" name=\"" << k << "\" type=\""
                << (k == wave ? "waveform\" waveTypeParameter=\"" + type : std::string("continuous")) << "\"/>\n";
        xml << "</ParameterChunk>\n</ParameterChunks>\n<Parameters/>\n</ParameterMetadata>\n";
        // Closing flushes the text to disk; the loader opens the file by path and could otherwise
        // read a truncated document.
        xml.close();
        // A failed assertion returns from this helper alone, so SetUp still carries on, but gtest
        // then skips the test body.
        ASSERT_TRUE(LoadParameterMetadata(path.c_str(), nullptr, set)) << set;
    }
    std::unique_ptr<COldNode> Old(const char* set, const char* chunk, const std::vector<std::string>& keys,
                                  const char* wave, const char* type)
    {
        return std::make_unique<COldNode>(GetParameterMetadata(set)->FindChunk(chunk), keys, wave, type);
    }
    int32_t Pending(int i) { return node->GetParameter(i)->GetPendingValue(); }

    // In both lists the type key precedes the wave key (wt before wf, st before sw), as the
    // COldNode constructor requires.
    const std::vector<std::string> second = {"wt", "wf", "pb", "pt", "rf", "hn", "vl", "ct", "ft",
                                             "ph", "tn", "dc", "dr", "ds", "al", "fs", "fo", "pq"};
    const std::vector<std::string> first = {"bp", "st", "sw", "sm", "sv", "sh", "sp", "ct", "pt",
                                            "pb", "rf", "dr", "ds", "ft"};
    std::filesystem::path folder;
};

TEST_F(ModulatorEarlierGenerations, SecondGenerationModulatorConverts)
{
    // The phase moves to the shape amount for a shape type above 1, as in the second row, and also
    // for old wave type 4 with shape type 0. Old wave types 1 and 2 both become 6, while 4 and 8
    // keep their number. Raw values are the step times 128.
    const struct
    {
        int32_t wt, al;
        bool phaseToAmount;
        int32_t newWt;
    } cases[] = {{4, 0, true, 4 * 128}, {2, 3, true, 6 * 128}, {1, 1, false, 6 * 128}, {8, 0, false, 8 * 128}};
    for (const auto& c : cases)
    {
        std::unique_ptr<COldNode> old = Old("Velmora", "Modulator", second, "wf", "wt");
        auto set = [&](const char* k, int32_t v) { old->FindParameter(k)->SetPendingValue(v); };
        set("wt", c.wt * 128);
        set("al", c.al * 128);
        set("ph", 3000);
        set("hn", 5 * 128);
        set("rf", 1);
        set("pq", 2);
        set("vl", 9000);
        set("dc", 1234);
        old->m_wave.SetPendingResource(sawWave.get(), false);
        // Starts at the opposite of the expected result, so the 0 checked below must have been
        // written by the conversion.
        node->GetParameter(M::kBypass)->SetPendingValue(128);
        const int renames = root->GetRenameCount();
        ASSERT_TRUE(node->CopyFrom(old.get()));
        if (c.phaseToAmount)
        {
            EXPECT_EQ(3000, Pending(M::kShapeAmount)) << c.wt;
        }
        EXPECT_EQ(c.phaseToAmount ? 0 : 3000, Pending(M::kPhase)) << c.wt;
        EXPECT_EQ(c.newWt, Pending(M::kWaveType));
        EXPECT_EQ(sawWave.get(), node->GetWaveformParameter()->GetWavetable());
        int32_t ratio = 0, harmonic = 0;
        ConvertLegacyRatio(5 * 128, &ratio, &harmonic);
        EXPECT_EQ(ratio, Pending(M::kSemitones));
        EXPECT_EQ(harmonic, Pending(M::kHarmonicSwitch));
        EXPECT_EQ(kParameterCentre, Pending(M::kOctave));
        // The old harmonic of 5 now lives in the semitones and harmonic switch, so the harmonic
        // itself goes back to step 1, which is 128 raw.
        EXPECT_EQ(128, Pending(M::kHarmonic));
        EXPECT_EQ(0, Pending(M::kBypass));
        // The old rf of 1 becomes full scale rather than being copied; the first-generation test
        // covers rf 0, which gives 0.
        EXPECT_EQ(kParameterFullScale, Pending(M::kRandomPhase));
        EXPECT_EQ(c.al * 128, Pending(M::kShapeType));
        EXPECT_EQ(2, Pending(M::kScale));
        EXPECT_EQ(kParameterFullScale, Pending(M::kFmDepth));
        EXPECT_EQ(0, Pending(M::kFeedbackSmoothing));
        EXPECT_EQ(0, Pending(M::kRange));
        EXPECT_EQ(9000, Pending(M::kLevel));
        EXPECT_EQ(1234, Pending(M::kOffset));
        // ph and the nine same-named keys.
        EXPECT_EQ(renames + 10, root->GetRenameCount());
        // Unbinds the fixture's wave so that the next pass cannot meet its wavetable check with
        // one left over from this pass.
        node->GetWaveformParameter()->SetPendingResource(nullptr, false);
    }
}

TEST_F(ModulatorEarlierGenerations, FirstGenerationSecondOscillatorBecomesTheModulator)
{
    std::unique_ptr<COldNode> old = Old("VelmoraOne", "Oscillator", first, "sw", "st");
    auto set = [&](const char* k, int32_t v) { old->FindParameter(k)->SetPendingValue(v); };
    set("st", 2 * 128);
    set("sm", 4 * 128);
    set("sv", 7000);
    set("sh", 2500);
    set("sp", 8192 + 256);
    set("ct", 8192 + 128);
    set("bp", 5);
    set("rf", 0);
    old->m_wave.SetPendingResource(sineWave.get(), false);
    ASSERT_TRUE(node->CopyFrom(old.get()));
    EXPECT_EQ(6 * 128, Pending(M::kWaveType));
    EXPECT_EQ(sineWave.get(), node->GetWaveformParameter()->GetWavetable());
    // Follows from sm at step 4; the noise case below uses step 2 and expects no offset.
    EXPECT_EQ(kParameterFullScale, Pending(M::kOffset));
    EXPECT_EQ(7000, Pending(M::kLevel));
    EXPECT_EQ(2500, Pending(M::kPhase));
    // The two old pitch values are offsets around 8192 and are added: sp gives 256 and ct gives
    // 128, hence 8192 + 384.
    EXPECT_EQ(8192 + 384, Pending(M::kCoarse));
    EXPECT_EQ(128, Pending(M::kBypass));
    EXPECT_EQ(0, Pending(M::kRandomPhase));
    EXPECT_EQ(128, Pending(M::kHarmonic));
    EXPECT_EQ(0, Pending(M::kShapeType));
    // This and the feedback smoothing are the reverse of the second-generation results, which are
    // full scale and 0.
    EXPECT_EQ(0, Pending(M::kFmDepth));
    EXPECT_EQ(128, Pending(M::kFeedbackSmoothing));
    node->GetWaveformParameter()->SetPendingResource(nullptr, false);

    // Noise: wave type 5 and recorded noise 5 + the old selection.
    std::unique_ptr<COldNode> noise = Old("VelmoraOne", "Oscillator", first, "sw", "st");
    noise->FindParameter("st")->SetPendingValue(5 * 128);
    // The selection is a plain index, not a multiple of 128, so 2 leads to recorded noise 5 + 2 =
    // 7.
    noise->FindParameter("sw")->SetPendingValue(2);
    noise->FindParameter("sm")->SetPendingValue(2 * 128);
    ASSERT_TRUE(node->CopyFrom(noise.get()));
    EXPECT_EQ(5 * 128, Pending(M::kWaveType));
    EXPECT_EQ(7, Pending(M::kWaveform));
    // The node still carries full scale from the conversion above, so the 0 has to be written and
    // not merely left alone.
    EXPECT_EQ(0, Pending(M::kOffset));
}

TEST_F(ModulatorTest, PresetSavesReloadsAndSavesTheSameBytes)
{
    // A waveform of the installed library (the test's own waveforms are not in it).
    UseWave(nullptr);
    const struct
    {
        int index;
        int32_t raw;
    } values[] = {{M::kWaveType, 5 * 128},   {M::kWaveform, 2},       {M::kHarmonic, 3 * 128},
                  {M::kLevel, 12000},          {M::kCoarse, 9000},      {M::kOffset, 4000},
                  {M::kShapeType, 5 * 128},    {M::kFmMode, 128},       {M::kFmDepth, 7000},
                  {M::kFeedbackSmoothing, 128}, {M::kRange, 2 * 128},   {M::kOctave, 10000},
                  {M::kSemitones, 3000},       {M::kHarmonicSwitch, 128}, {M::kDriftAmount, 500},
                  {M::kShapeAmount, 777}};
    for (const auto& v : values)
        Raw(v.index, v.raw);
    const std::vector<uint8_t> first = Save();
    ASSERT_FALSE(first.empty());
    // Clears the values just saved, so the later comparison can succeed only through what Load
    // restores.
    node->ResetToDefaults(true);
    ASSERT_EQ(0, Load(first));
    // Loading may rebuild the layer's modules, so the node is looked up again by its id instead of
    // using the earlier pointer.
    node = dynamic_cast<M*>(Layer()->GetModules()->FindChild("m1"));
    ASSERT_NE(nullptr, node);
    for (const auto& v : values)
        EXPECT_EQ(v.raw, node->GetParameter(v.index)->GetValue()) << node->GetParameter(v.index)->GetId();
    // Comparing whole saves also covers parameters missing from the table above, along with the
    // order and form in which they are written.
    EXPECT_EQ(first, Save());
}
}  // namespace
