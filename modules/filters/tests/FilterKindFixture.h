// What the filter-kind tests share: a node of one description on an instance of their own, the
// filter over stereo in/out blocks, a sine measurement and the health check of an output block.
#pragma once
#include "presettree/tests/TreeFixture.h"

#include "engine/MidiSynthPlugin.h"
#include "presettree/ParameterMetadata.h"

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace filtertest
{
// Plays a sine of the given amplitude on the left input and returns the left output's complex
// amplitude at its frequency over 0.5 s after 0.25 s of settling (blocks of 64 frames).
template <class RenderFn>
std::complex<double> MeasureSine(std::vector<float>& in, const std::vector<float>& out, RenderFn render, double hz,
                                 double amplitude, int rate)
{
    const int block = 64;
    const int settle = rate / 4, window = rate / 2;
    std::complex<double> sum = 0.0;
    for (int n0 = 0; n0 < settle + window; n0 += block)
    {
        for (int f = 0; f < block; ++f)
        {
            in[size_t(2 * f)] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * (n0 + f) / rate));
            in[size_t(2 * f + 1)] = 0.0f;
        }
        render();
        if (n0 < settle)
            continue;
        for (int f = 0; f < block; ++f)
        {
            const double phase = 2.0 * M_PI * hz * (n0 + f) / rate;
            sum += double(out[size_t(2 * f)]) * std::complex<double>(std::cos(phase), -std::sin(phase));
        }
    }
    return sum * (2.0 / window) / amplitude * std::complex<double>(0.0, 1.0);
}

// Finite, not subnormal and within the bound.
inline void ExpectHealthy(const std::vector<float>& out, float bound, const char* what)
{
    for (float v : out)
    {
        ASSERT_TRUE(std::isfinite(v)) << what;
        ASSERT_NE(FP_SUBNORMAL, std::fpclassify(v)) << what << " " << v;
        ASSERT_LE(std::fabs(v), bound) << what;
    }
}

// One node of the named description and its filter (Filter takes the node, rate, engine,
// instance and two null pointers, as the filter creators do). Make builds the filter as the
// layer does before a note; MakePlaying and MakeFilter as a voice plays it.
template <class Node, class Filter>
class TFilterKindTest : public treetest::TreeTest
{
protected:
    static constexpr int kRate = 48000;

    TFilterKindTest(const char* description, const char* key, const char* name = "Filter 1")
        : m_description(description), m_key(key), m_name(name)
    {
    }

    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        description = GetParameterMetadata("Velmora3")->FindChunk(m_description);
        ASSERT_NE(nullptr, description);
        node = new Node(description, nullptr, m_key, m_name);
        node->ResetToDefaults(true);
    }
    void TearDown() override
    {
        filter.reset();
        instance.reset();
        if (node)
            node->Release();
        treetest::TreeTest::TearDown();
    }
    void Make(int block = 64, int rate = kRate)
    {
        filter = std::make_unique<Filter>(node, rate, engine, instance.get(), nullptr, nullptr);
        filter->SetBlockLength(block);
        in.assign(size_t(2 * block), 0.0f);
        out.assign(size_t(2 * block), 0.0f);
        filter->SetInputBuffer(in.data(), 0);
        filter->SetOutputBuffer(out.data(), false);
    }
    // A filter of the node over the caller's buffers, playing a note, its parameters read.
    std::unique_ptr<Filter> MakeFilter(int block, std::vector<float>& input, std::vector<float>& output)
    {
        auto f = std::make_unique<Filter>(node, kRate, engine, instance.get(), nullptr, nullptr);
        f->NoteOn(60, 100);
        f->SetBlockLength(block);
        f->SetInputBuffer(input.data(), 0);
        f->SetOutputBuffer(output.data(), false);
        f->UpdateParameters();
        return f;
    }
    // The same as the fixture's filter over in and out.
    void MakePlaying(int block)
    {
        in.assign(size_t(2 * block), 0.0f);
        out.assign(size_t(2 * block), 0.0f);
        filter = MakeFilter(block, in, out);
    }
    void SetStep(int index, int32_t step) { node->GetParameter(index)->SetIntValue(step); }
    void SetUnit(int index, float x) { node->GetParameter(index)->SetValue(x, false, true); }
    void Render() { filter->RunRenderCallback(false); }
    void ExpectHealthy(float bound, const char* what) { filtertest::ExpectHealthy(out, bound, what); }
    std::complex<double> MeasureSine(double hz, double amplitude)
    {
        return filtertest::MeasureSine(in, out, [this] { Render(); }, hz, amplitude, kRate);
    }

    CMidiSynthEngine* engine = nullptr; // filters that read the engine's tables get one
    CParameterChunk* description = nullptr;
    Node* node = nullptr;
    std::unique_ptr<CMidiSynthPlugin> instance;
    std::unique_ptr<Filter> filter;
    std::vector<float> in, out;

private:
    const char* m_description;
    const char* m_key;
    const char* m_name;
};
} // namespace filtertest
