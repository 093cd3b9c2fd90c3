// The second-generation filter node: the current filter key and mode it becomes, and the analog
// model of presets that chose it per layer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "content/VL2FilterChunkInstance.h"
#include "content/tests/VL2NodeFixture.h"
#include "presettree/EarlierGenerationImport.h"

using vl2test::CTestLayer;
using vl2test::LegacyNodeTest;

namespace
{
// The mode table, read row by row.
int ExpectedMode(int f, int c)
{
    // Here f is the step of ft and c the step of fc. Categories 0 and 1 share their results in
    // every row that depends on the category.
    const bool digitalOrAnalog = c == 0 || c == 1;
    if (f == 0 || f == 6 || f == 7)
        return 0;
    if (f >= 1 && f <= 3)
        return f;
    if (f == 4)
        return digitalOrAnalog ? 4 : 0;
    if (f == 5)
        return digitalOrAnalog ? 5 : 0;
    if (f == 8)
        return digitalOrAnalog ? 6 : 0;
    // The one type with three outcomes: mode 6 in categories 0 and 1, mode 4 in category 4, and
    // mode 0 elsewhere.
    if (f == 9)
        return digitalOrAnalog ? 6 : (c == 4 ? 4 : 0);
    if (f == 10)
        return digitalOrAnalog ? 8 : 0;
    // Types outside 0 to 10 pass through unchanged, so -2 stays -2 and 14 stays 14.
    return f;
}
}  // namespace

TEST_F(LegacyNodeTest, FilterTargetKeyFollowsCategoryAndType)
{
    // The key is a two-letter prefix and the number in decimal. Only category 0 looks at the type
    // here: 7 gives fc, while 6 and 0 give fd. Categories 6, -1 and 100 fall back to fs.
    const struct
    {
        int category, type, number;
        const char* key;
    } cases[] = {
        {0, 7, 1, "fc1"}, {0, 6, 1, "fd1"}, {0, 0, 2, "fd2"}, {1, 7, 1, "fv1"},  {2, 0, 2, "fl2"},
        {3, 3, 1, "fo1"}, {4, 9, 1, "fs1"}, {5, 0, 2, "fb2"}, {6, 0, 1, "fs1"},  {-1, 7, 1, "fs1"},
        {100, 0, 1, "fs1"}, {2, 0, 123456789, "fl123456789"}, {1, 0, -2147483647 - 1, "fv-2147483648"},
    };
    for (const auto& c : cases)
    {
        auto* filter = Make<CVL2FilterChunkInstance>("Filter", "f1");
        SetStep(filter, "fc", c.category);
        SetStep(filter, "ft", c.type);
        // The longest expected key, fv-2147483648, takes 13 characters and a terminator, which
        // fits in 16.
        char key[16];
        // Filling the buffer makes a missing terminator visible as trailing x characters in the
        // comparison.
        std::memset(key, 'x', sizeof(key));
        filter->GetTargetKey(key, c.number);
        EXPECT_STREQ(c.key, key) << c.category << " " << c.type;
        // A null buffer must be tolerated; the call passes simply by returning.
        filter->GetTargetKey(nullptr, 1);
        filter->Release();
    }
}

// Runs 9 categories by 17 types, including values outside the table, on one filter. Each result
// must therefore follow the steps just set and not an earlier pair.
TEST_F(LegacyNodeTest, FilterModeFollowsTheModeTable)
{
    auto* filter = Make<CVL2FilterChunkInstance>("Filter", "f1");
    const ILegacyFilterTypes* types = filter;
    for (int c = -1; c <= 7; ++c)
        for (int f = -2; f <= 14; ++f)
        {
            SetStep(filter, "fc", c);
            SetStep(filter, "ft", f);
            EXPECT_EQ(ExpectedMode(f, c), filter->GetTargetFilterMode()) << "type " << f << " category " << c;
            EXPECT_EQ(filter->GetTargetFilterMode(), types->GetCurrentFilterType());
        }
    // The worked cases: type 9 is mode 4 in category 4 and mode 0 in category 2.
    SetStep(filter, "fc", 4);
    SetStep(filter, "ft", 9);
    // Literal numbers, so an error in ExpectedMode cannot hide a wrong mode for this type.
    EXPECT_EQ(4, filter->GetTargetFilterMode());
    SetStep(filter, "fc", 2);
    EXPECT_EQ(0, filter->GetTargetFilterMode());
    // The slope is read back through the interface as a plain step.
    SetStep(filter, "fs", 3);
    EXPECT_EQ(3, types->GetCurrentSlope());
    filter->Release();
}

// Up to version 48 the filter's am is overwritten from the layer: any nonzero model step gives
// 128, so step 3 gives 128 and not 384, and step 0 gives 0. A filter without a layer gets 0. From
// 49 on, am keeps its own value.
TEST_F(LegacyNodeTest, FilterOfOldPresetsTakesTheLayersAnalogModel)
{
    const struct
    {
        int version;
        int layerModelStep;
        bool inLayer;
        int32_t am;  // expected, from 55
    } cases[] = {
        {48, 1, true, 128}, {48, 3, true, 128}, {48, 0, true, 0}, {30, 2, true, 128},
        {49, 1, true, 55},  {71, 0, true, 55},  {48, 1, false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.version) + (c.inLayer ? " in a layer" : " alone"));
        CTestLayer* layer = c.inLayer ? new CTestLayer() : nullptr;
        auto* filter = new CVL2FilterChunkInstance(Description("Filter"), layer, "f1", "Filter 1", "Filt1", 0);
        filter->ResetToDefaults(true);
        if (layer)
        {
            layer->AddChild(filter, false, -1);
            // Steps are stored times 128, so step 3 becomes 384. This must be set before the
            // upgrade reads it.
            layer->GetParameter(5)->SetPendingValue(c.layerModelStep << 7);
        }
        // 55 is neither 0 nor 128, so an untouched value can be told from an overwritten one.
        SetPending(filter, "am", 55);
        // With a layer, the upgrade starts there and has to reach the filter as its child.
        if (layer)
            layer->UpgradeFromVersion(c.version);
        else
            filter->UpgradeFromVersion(c.version);
        EXPECT_EQ(c.am, Pending(filter, "am"));
        filter->Release();
        if (layer)
            layer->Release();
    }
}
