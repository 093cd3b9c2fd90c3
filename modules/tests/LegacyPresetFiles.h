// What the earlier generations' import tests share: installed resources, chunk files of an
// earlier product written from named values, and a running instance that loads such a file and
// plays A4 with it.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dsp/DspTables.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "modules/tests/RenderA4.h"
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

// The named values as a chunk file of the product and type codes.
inline std::vector<uint8_t> ChunkFile(QVChunkDataParser& body, uint32_t product, uint32_t type)
{
    std::vector<uint8_t> bytes(size_t(body.GetChunkSize()) + 64);
    SChunkFileHeader header;
    header.productCode = product;
    header.typeCode = type;
    header.WriteTo(bytes.data());
    EXPECT_EQ(0, body.Serialize(bytes.data(), bytes.size(), true));
    bytes.resize(size_t(body.GetLastBodySize()) + kChunkHeaderSize);
    return bytes;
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
