// What the earlier generations' import tests share: installed resources, a preset tree that reads
// chunk files of both earlier products, and a running instance that loads such a file and plays A4
// with it.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dsp/DspTables.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "modules/tests/LegacyPresetWriter.h"
#include "modules/tests/RenderA4.h"
#include "presettree/FirstGenerationImport.h"
#include "presettree/SynthModule.h"
#include "presettree/tests/TreeFixture.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/QVChunkDataParser.h"

namespace legacytest
{
inline std::string Resource(const char* file)
{
    const char* data = std::getenv("VELMORA3_DATA_DIR");
    std::string dir = data && *data ? data : std::string(VELMORA_SOURCE_DIR) + "/data";
    return dir + "/Resources/" + file;
}

// Power of one frequency over a whole mono render.
inline double PowerAt(const std::vector<float>& x, double hz, double rate)
{
    double re = 0.0, im = 0.0;
    for (size_t n = 0; n < x.size(); ++n)
    {
        const double w = 2.0 * M_PI * hz * double(n) / rate;
        re += x[n] * std::cos(w);
        im -= x[n] * std::sin(w);
    }
    return re * re + im * im;
}

// A preset tree with both earlier generations' metadata and importers, reading chunk files through
// its preset object, and what the import tests look at in the result.
class ImportTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        ASSERT_TRUE(LoadParameterMetadata(Resource("ParameterMetadata-VL1.xml").c_str(), nullptr, "VelmoraOne"));
        ASSERT_TRUE(LoadParameterMetadata(Resource("ParameterMetadata-VL2.xml").c_str(), nullptr, "Velmora"));
        root->CreateFirstGenerationImporter();
        root->CreateSecondGenerationImporter();
        ASSERT_NE(nullptr, root->GetFirstGenerationImporter());
        ASSERT_NE(nullptr, root->GetSecondGenerationImporter());
    }
    // Reads a chunk file through the preset object without applying it; 0 when read.
    int Read(const std::vector<uint8_t>& bytes, const char* target = nullptr, bool importFlag = false)
    {
        container.Clear();
        if (container.Parse(bytes.data(), bytes.size(), false, true) != 0)
            return -100;
        return preset->ReadPresetChunk(0, -1, target, importFlag);
    }
    static std::string Pending(CParameter* p)
    {
        char text[256] = {};
        if (p)
            p->GetPendingText(text, 255);
        return text;
    }
    static std::string Text(CParameter* p)
    {
        char text[256] = {};
        if (p)
            p->GetValueText(text, 255, 0);
        return text;
    }
    // The pending connection text of a module's input, "<none>" without that module.
    static std::string Input(CChunkInstance* node, int i)
    {
        CSynthModule* m = node ? GetSynthModule(node) : nullptr;
        return m ? Pending(m->GetInputPort(i)) : "<none>";
    }
    // The layer's module keys in order, without the output node.
    static std::string ModuleKeys(CLayerChunkInstance* layer)
    {
        std::string keys;
        CSynthModuleCollectionChunkInstance* modules = layer ? layer->GetModules() : nullptr;
        for (int i = 0; modules && i < modules->GetChildCount(); ++i)
        {
            CChunkInstance* c = modules->GetChild(i);
            if (c != modules->GetOutputNode())
                keys += (keys.empty() ? "" : ",") + std::string(c->GetKey());
        }
        return keys;
    }
    static CChunkInstance* Module(CLayerChunkInstance* layer, const char* key)
    {
        CSynthModuleCollectionChunkInstance* modules = layer ? layer->GetModules() : nullptr;
        const int i = modules ? modules->FindChildIndex(key) : -1;
        return i >= 0 ? modules->GetChild(i) : nullptr;
    }
    // A parameter's pending value, INT_MIN without it.
    static int32_t Value(CChunkInstance* node, const char* id)
    {
        CParameter* p = node ? node->FindParameter(id) : nullptr;
        return p ? p->GetPendingValue() : INT_MIN;
    }
};

// A running synth instance with an earlier generation's metadata, which loads chunk files of that
// generation and plays a held A4.
class PlaybackTest : public enginetest::EngineFixture
{
protected:
    static constexpr int kRate = 48000;

    void Start(const char* metadataFile, const char* set)
    {
        ASSERT_NE(nullptr, StartEngine(kRate));
        BuildStaticTables();
        ASSERT_TRUE(LoadParameterMetadata(Resource(metadataFile).c_str(), nullptr, set));
        synth = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        ASSERT_NE(nullptr, synth->GetRoot());
        synth->SetBlockSize(256, 32);
        synth->StartPlayback(false, false, false);
    }
    void TearDown() override
    {
        synth.reset();
        enginetest::EngineFixture::TearDown();
    }
    // Loads the file as a whole preset and plays A4 for 40 blocks: finite and audible; with
    // plainA4, A4 is also well above the octave and the semitones around it.
    void ExpectPlaysA4(const std::vector<uint8_t>& file, const char* extension, bool plainA4)
    {
        const std::filesystem::path path = Root() / ("old" + std::to_string(m_files++) + extension);
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        }
        ASSERT_EQ(0, synth->LoadPresetFile(path.c_str(), -1, nullptr, 0, false));
        const std::vector<float> left = rendertest::RenderA4(*synth, 256, 40, -1);
        double energy = 0.0;
        for (float x : left)
        {
            ASSERT_TRUE(std::isfinite(x));
            energy += double(x) * x;
        }
        EXPECT_GT(energy / double(left.size()), 1e-8);
        if (!plainA4)
            return;
        const double a4 = PowerAt(left, 440.0, kRate);
        for (double other : {220.0, 415.3, 466.2, 880.0})
            EXPECT_GT(a4, 2.0 * PowerAt(left, other, kRate)) << other;
    }

    std::unique_ptr<CMidiSynthPlugin> synth;

private:
    int m_files = 0;
};
}  // namespace legacytest
