/*
 * Checks the processors that make up a wavetable: what the factory builds for each type, how the
 * keyframe list is edited and searched, how parameters, copies and rebuild requests behave, and
 * how a wavetable holds its chain. Most tests run tables of rows against a small wavetable that
 * counts background rebuild requests. Keyframes form a list that starts at position 0, where each
 * span reaches to the next keyframe and the last one reaches to 1. The expected layouts, fractions
 * and parameter copies rest on that rule. Processors are reference counted, so the tests also
 * follow who holds a reference.
 */
#include "waves/WaveformProcessor.h"
#include "waves/VelmoraWavetable.h"
#include "waves/Line.h"
#include "waves/LineSourceProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <limits>
#include <vector>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Counts the rebuild requests processors send to their wavetable.
class CCountingWavetable : public CVelmoraWavetable
{
public:
    explicit CCountingWavetable(int32_t frames) : CVelmoraWavetable(0, "T", "F", nullptr, "/t/T.vlwt")
    {
        SetFrameCount(frames);
    }
    // Replaces the real preparation, so no rebuild runs during a test. Foreground calls pass
    // uncounted.
    void Prepare(bool inBackground) override
    {
        if (inBackground)
            ++requests;
    }
    int requests = 0;
};

// Gives back one reference instead of deleting, so a processor that a chain or another owner also
// holds lives on. The pointer takes over the single reference the factory hands out.
struct ProcessorDeleter
{
    void operator()(CWaveformProcessor* p) const { p->Release(); }
};
using ProcessorPtr = std::unique_ptr<CWaveformProcessor, ProcessorDeleter>;

// A transform (Bender: four per-keyframe parameters) with keyframes at the given positions.
ProcessorPtr MakeProcessor(CVelmoraWavetable* owner, const std::vector<float>& positions)
{
    // The last argument is false, so the processor starts without keyframes and the given
    // positions are the whole list.
    ProcessorPtr p(CreateWaveformProcessor(8, owner, false));
    for (float x : positions)
        p->InsertKeyframe(x, 0.5f, nullptr, 0, nullptr);
    return p;
}

std::vector<std::pair<float, float>> Layout(CWaveformProcessor& p)
{
    // Returns position and span pairs, the two values that edits must keep in step.
    std::vector<std::pair<float, float>> out;
    for (int32_t i = 0; i < p.GetKeyframeCount(); ++i)
        out.emplace_back(p.GetKeyframe(i).position, p.GetKeyframe(i).span);
    return out;
}

using L = std::vector<std::pair<float, float>>;
} // namespace

TEST(WaveformProcessor, FactoryMakesEveryTypeWithItsLayout)
{
    CCountingWavetable table(5);
    // shared lists the indices of parameters that have one value for all keyframes; all others are
    // kept per keyframe.
    struct Row { int type; const char* name; int kind; int parameters; std::vector<int> shared; };
    const std::vector<Row> rows = {
        {0, "Wave Source", 0, 5, {0, 1, 2, 3, 4}}, {1, "Line Source", 0, 4, {0, 1, 2, 3}},
        {2, "File Source", 0, 5, {0, 1, 2}},       {3, "Waveshaper", 1, 7, {6}},
        {4, "LoFi", 1, 7, {1, 3}},                  {5, "Shifter", 1, 6, {1, 3, 4}},
        {6, "Modulator", 1, 7, {0, 1}},             {7, "Sync", 1, 5, {0}},
        {8, "Bender", 1, 4, {}},                    {9, "Spectral Filter", 1, 6, {0, 1, 5}},
        {10, "Master Filter", 1, 6, {0, 1, 5}},
    };
    for (const Row& row : rows)
    {
        ProcessorPtr p(CreateWaveformProcessor(row.type, &table, true));
        ASSERT_TRUE(p) << row.type;
        EXPECT_EQ(p->GetType(), row.type);
        EXPECT_STREQ(p->GetName(), row.name);
        EXPECT_EQ(p->GetKind(), row.kind);
        EXPECT_EQ(p->GetParameterCount(), row.parameters);
        EXPECT_EQ(p->GetFrameCount(), 5);
        EXPECT_EQ(p->GetRefCount(), 1);
        // With the last argument true, transforms (types 3 and up) start with two keyframes, while
        // sources start with none.
        EXPECT_EQ(p->GetKeyframeCount(), row.type >= 3 ? 2 : 0) << row.type;
        for (int j = 0; j < row.parameters; ++j)
        {
            // Each index is checked for both answers, so a parameter wrongly marked as shared
            // fails too.
            const bool shared = std::find(row.shared.begin(), row.shared.end(), j) != row.shared.end();
            EXPECT_EQ(p->IsSharedParameter(j), shared) << row.type << " " << j;
        }
    }
    // Valid types are 0 to 10; the numbers just outside give null.
    EXPECT_EQ(CreateWaveformProcessor(11, &table, true), nullptr);
    EXPECT_EQ(CreateWaveformProcessor(-1, &table, true), nullptr);
    ProcessorPtr plain(CreateWaveformProcessor(3, &table, false));
    EXPECT_EQ(plain->GetKeyframeCount(), 0);
}

// Keyframe list edits: start layout, one operation, resulting layout.
TEST(WaveformProcessor, KeyframeEdits)
{
    struct Row
    {
        const char* what;
        std::vector<float> start; // positions inserted in order (the first lands at 0)
        int frames;
        // Only inserts return an index. The other edits return -1, and the row then has -1 as its
        // index, which skips that check.
        std::function<int(CWaveformProcessor&)> edit; // returns an index to check, or -1
        int index;
        L layout;
    };
    // The helpers capture by copy because the returned functions stay in the rows after the helper
    // call has ended.
    auto insert = [](float x) { return [x](CWaveformProcessor& p) { return p.InsertKeyframe(x, 0.5f, nullptr, 0, nullptr); }; };
    auto remove = [](int i) { return [i](CWaveformProcessor& p) { p.DeleteKeyframe(i); return -1; }; };
    auto move = [](int i, float x) { return [i, x](CWaveformProcessor& p) { p.MoveKeyframe(i, x, false); return -1; }; };
    auto init = [](int n) { return [n](CWaveformProcessor& p) { p.InitKeyframes(n); return -1; }; };
    // With 5 frames one frame step is 1 / (5 - 1) = 0.25, so a middle keyframe between 0 and 1 can
    // only move within 0.25 to 0.75: a move to 0.1 stops at 0.25. In the last row the neighbours
    // are 0 and 0.2, less than two steps apart, so no position fits and the keyframe stays. An
    // insert splits the span it falls into: 0.25 into a span of 1 gives 0.25 and 0.75.
    const std::vector<Row> rows = {
        {"insert into empty ignores position", {}, 5, insert(0.7f), 0, {{0, 1}}},
        {"insert splits span", {0}, 5, insert(0.25f), 1, {{0, 0.25f}, {0.25f, 0.75f}}},
        {"insert at an existing keyframe returns it", {0, 0.5f}, 5, insert(0.5f), 1, {{0, 0.5f}, {0.5f, 0.5f}}},
        {"insert at 0 returns keyframe 0", {0, 0.5f}, 5, insert(0.0f), 0, {{0, 0.5f}, {0.5f, 0.5f}}},
        {"insert NaN counts as 0", {0, 0.5f}, 5, insert(kNaN), 0, {{0, 0.5f}, {0.5f, 0.5f}}},
        {"insert past 1 lands on 1", {0, 0.5f}, 5, insert(3.0f), 2, {{0, 0.5f}, {0.5f, 0.5f}, {1, 0}}},
        {"insert below 0 returns keyframe 0", {0, 0.5f}, 5, insert(-2.0f), 0, {{0, 0.5f}, {0.5f, 0.5f}}},
        {"init 2", {}, 5, init(2), -1, {{0, 1}, {1, 0}}},
        {"init 5", {}, 5, init(5), -1, {{0, 0.25f}, {0.25f, 0.25f}, {0.5f, 0.25f}, {0.75f, 0.25f}, {1, 0}}},
        {"init 1", {}, 5, init(1), -1, {{0, 1}}},
        {"delete 0 changes nothing", {0, 0.5f, 1}, 5, remove(0), -1, {{0, 0.5f}, {0.5f, 0.5f}, {1, 0}}},
        {"delete 1 joins spans", {0, 0.5f, 1}, 5, remove(1), -1, {{0, 1}, {1, 0}}},
        {"delete out of range changes nothing", {0, 0.5f, 1}, 5, remove(7), -1, {{0, 0.5f}, {0.5f, 0.5f}, {1, 0}}},
        {"move stops a frame after the previous", {0, 0.5f, 1}, 5, move(1, 0.1f), -1, {{0, 0.25f}, {0.25f, 0.75f}, {1, 0}}},
        {"move stops a frame before the next", {0, 0.5f, 1}, 5, move(1, 0.9f), -1, {{0, 0.75f}, {0.75f, 0.25f}, {1, 0}}},
        {"move last to 2 puts it at 1", {0, 0.5f}, 5, move(1, 2.0f), -1, {{0, 1}, {1, 0}}},
        {"move keyframe 0 never", {0, 0.5f}, 5, move(0, 0.3f), -1, {{0, 0.5f}, {0.5f, 0.5f}}},
        {"move with one frame does not divide by zero", {0, 0.5f}, 1, move(1, 0.7f), -1, {{0, 1}, {1, 0}}},
        {"move NaN leaves it", {0, 0.5f, 1}, 5, move(1, kNaN), -1, {{0, 0.5f}, {0.5f, 0.5f}, {1, 0}}},
        {"move between close neighbours leaves it", {0, 0.1f, 0.2f}, 5, move(1, 0.15f), -1,
         {{0, 0.1f}, {0.1f, 0.1f}, {0.2f, 0.8f}}},
    };
    for (const Row& row : rows)
    {
        // Each row gets its own wavetable because the frame count sets how close keyframes may
        // come to each other.
        CCountingWavetable table(row.frames);
        ProcessorPtr p = MakeProcessor(&table, row.start);
        const int index = row.edit(*p);
        if (row.index >= 0)
        {
            EXPECT_EQ(index, row.index) << row.what;
        }
        const L got = Layout(*p);
        // Stops here on a wrong count, since the loop below indexes both lists.
        ASSERT_EQ(got.size(), row.layout.size()) << row.what;
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_NEAR(got[i].first, row.layout[i].first, 1e-6) << row.what << " keyframe " << i;
            EXPECT_NEAR(got[i].second, row.layout[i].second, 1e-6) << row.what << " keyframe " << i;
            // Holds after any edit: spans are never negative and positions rise strictly, so two
            // keyframes never share a place.
            EXPECT_GE(got[i].second, 0.0f) << row.what;
            if (i > 0)
            {
                EXPECT_GT(got[i].first, got[i - 1].first) << row.what;
            }
        }
    }
}

// Locating positions, in range and not: NaN and out-of-range positions answer the nearest keyframe.
TEST(WaveformProcessor, LocateKeyframes)
{
    // k0 is the keyframe at or before x, k1 the one after it, and fraction is the way through the
    // span of k0. For x = 0.6 between 0.5 and 0.75 that is 0.1 / 0.25 = 0.4. Past the last
    // keyframe k1 equals k0, and the fraction still runs to the end: 0.9 after 0.75 gives 0.6. A
    // keyframe at 1 has span 0 and must answer 0 without dividing.
    struct Row { std::vector<float> layout; float x; int k0; int k1; float fraction; };
    const std::vector<Row> rows = {
        {{0, 0.5f, 1}, 0.75f, 1, 2, 0.5f}, {{0, 0.5f, 1}, 1.0f, 2, 2, 0.0f}, {{0, 0.5f, 1}, 0.0f, 0, 1, 0.0f},
        {{0, 0.5f, 1}, 0.25f, 0, 1, 0.5f}, {{0}, 0.3f, 0, 0, 0.0f},           {{}, 0.3f, 0, 0, 0.0f},
        {{0, 0.5f, 1}, kNaN, 0, 1, 0.0f},  {{0, 0.5f, 1}, -1.0f, 0, 1, 0.0f}, {{0, 0.5f, 1}, 7.0f, 2, 2, 0.0f},
        {{0, 0.25f, 0.5f, 0.75f, 1}, 0.6f, 2, 3, 0.4f}, {{0, 0.25f, 0.5f, 0.75f}, 0.9f, 3, 3, 0.6f},
        {{0, 0.25f, 0.5f, 0.75f}, 5.0f, 3, 3, 1.0f},   {{0, 0.25f, 0.5f, 0.75f, 1}, kNaN, 0, 1, 0.0f},
        {{0, 0.25f, 0.5f, 0.75f, 1}, -3.0f, 0, 1, 0.0f},
    };
    CCountingWavetable table(5);
    for (size_t r = 0; r < rows.size(); ++r)
    {
        const Row& row = rows[r];
        ProcessorPtr p = MakeProcessor(&table, row.layout);
        // Starting values that no row expects, so an output left unset fails.
        int32_t k0 = -5, k1 = -5;
        float t = -5.0f;
        p->LocateKeyframes(row.x, k0, k1, t);
        EXPECT_EQ(k0, row.k0) << "row " << r;
        EXPECT_EQ(k1, row.k1) << "row " << r;
        EXPECT_NEAR(t, row.fraction, 1e-5) << "row " << r;
    }
}

// A keyframe list from a file can have spans that do not meet: the search still ends in range.
TEST(WaveformProcessor, LocateEndsOnBrokenSpans)
{
    CCountingWavetable table(5);
    ProcessorPtr p = MakeProcessor(&table, {0, 0.2f, 0.4f, 0.6f, 0.8f});
    // Writes the spans directly, past the edit methods that would keep them joined. A position
    // such as 0.1 then lies in no span at all, as keyframe 0 ends at 0.05 and the next begins at
    // 0.2.
    for (int32_t i = 0; i < p->GetKeyframeCount(); ++i)
        p->GetKeyframe(i).span = 0.05f; // gaps between every pair
    for (float x : {0.1f, 0.3f, 0.5f, 0.7f, 0.95f, 1.5f, -0.5f, kNaN})
    {
        int32_t k0, k1;
        float t;
        p->LocateKeyframes(x, k0, k1, t);
        // Only the range is checked, because no single keyframe is the right answer in a gap.
        // Callers index with k0 and k1, so both must be valid.
        EXPECT_GE(k0, 0);
        EXPECT_LT(k0, 5);
        EXPECT_GE(k1, k0);
        EXPECT_LT(k1, 5);
    }
}

TEST(WaveformProcessor, ParametersSharedAndPerKeyframe)
{
    CCountingWavetable table(5);
    ProcessorPtr p(CreateWaveformProcessor(3, &table, false)); // Waveshaper: 6 is shared
    p->InitKeyframes(3);
    // One call for a shared parameter writes the value into every keyframe.
    p->SetParameter(6, 4.0f);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(p->GetKeyframe(i).parameters[6], 4.0f);
    p->SetParameter(0, 0.7f); // no keyframe chosen: keyframe 0
    EXPECT_EQ(p->GetKeyframe(0).parameters[0], 0.7f);
    EXPECT_NE(p->GetKeyframe(1).parameters[0], 0.7f);
    // Chooses the keyframe that later reads and writes of per-keyframe parameters use; -1 goes
    // back to keyframe 0.
    p->SetCurrentKeyframe(2);
    p->SetParameter(0, 0.3f);
    EXPECT_EQ(p->GetKeyframe(2).parameters[0], 0.3f);
    EXPECT_EQ(p->GetKeyframe(0).parameters[0], 0.7f);
    EXPECT_EQ(p->GetParameter(0), 0.3f);
    p->SetCurrentKeyframe(-1);
    EXPECT_EQ(p->GetParameter(0), 0.7f);
    // Parameter edits always ask for a rebuild; keyframe edits only once attached.
    EXPECT_EQ(table.requests, 3);
    p->MoveKeyframe(1, 0.3f, true);
    p->SetBypass(true, true);
    // Still 3, one for each SetParameter call: neither the move nor the bypass counts before the
    // processor is attached.
    EXPECT_EQ(table.requests, 3);
    p->Invalidate();
    p->MoveKeyframe(1, 0.6f, true);
    p->SetBypass(false, true);
    p->SetBypass(false, true); // unchanged
    // The move and the first bypass change add one each, from 3 to 5. Setting the bypass to the
    // value it already has adds nothing.
    EXPECT_EQ(table.requests, 5);
    // A new keyframe copies the parameters of the keyframe it splits; given ones override defaults.
    const int32_t r = p->InsertKeyframe(0.1f, 0.5f, nullptr, 0, nullptr);
    // Position 0.1 falls into the span of keyframe 0, so the new one starts with its 0.7.
    EXPECT_EQ(p->GetKeyframe(r).parameters[0], 0.7f);
    const float given[2] = {0.9f, 0.8f};
    // Two values are given for seven parameters, and they fill the first two.
    const int32_t s = p->InsertKeyframe(0.9f, 0.5f, given, 2, nullptr);
    EXPECT_EQ(p->GetKeyframe(s).parameters[0], 0.9f);
    EXPECT_EQ(p->GetKeyframe(s).parameters[1], 0.8f);
}

TEST(WaveformProcessor, DiffersAndClone)
{
    CCountingWavetable table(5), other(9);
    ProcessorPtr a = MakeProcessor(&table, {0, 0.5f, 1});
    ProcessorPtr b = MakeProcessor(&table, {0, 0.5f, 1});
    EXPECT_FALSE(a->Differs(b.get()));
    // Keyframe values and the bypass state are left out of the comparison, so the two still count
    // as equal after both edits.
    b->SetKeyframeValue(1, 0.9f, false);
    b->SetBypass(true, false);
    EXPECT_FALSE(a->Differs(b.get()));
    b->SetParameter(2, 0.4f);
    EXPECT_TRUE(a->Differs(b.get()));
    ProcessorPtr c(b->Clone(&other));
    // The clone is compared with b, which has the edited parameter, the bypass and the changed
    // keyframe value.
    EXPECT_FALSE(c->Differs(b.get()));
    EXPECT_TRUE(c->IsBypassed());
    EXPECT_TRUE(c->IsAttached());
    EXPECT_EQ(c->GetOwner(), &other);
    // Checked on its own, because Differs would not notice a lost keyframe value.
    EXPECT_EQ(c->GetKeyframe(1).value, 0.9f);
    // Compares addresses, not contents: the clone needs its own parameter storage, or an edit to
    // one would change the other.
    EXPECT_NE(c->GetKeyframe(1).parameters, b->GetKeyframe(1).parameters);
    // A different number of keyframes is a difference, and below so is another type with the same
    // number.
    ProcessorPtr d = MakeProcessor(&table, {0, 0.5f});
    EXPECT_TRUE(a->Differs(d.get()));
    ProcessorPtr e(CreateWaveformProcessor(7, &table, false));
    e->InitKeyframes(3);
    EXPECT_TRUE(a->Differs(e.get()));
}

TEST(WaveformProcessor, ChoiceParametersClampAndTakeNaN)
{
    struct Row { float value; int expected; };
    // Values are cut down to whole numbers and kept within 0 to 3, so 2.9 gives 2 and 7 gives 3.
    // 1e30 does not fit an int, so the range must be applied before the conversion; NaN gives the
    // lower end.
    const std::vector<Row> rows = {{0.0f, 0}, {0.5f, 0}, {1.0f, 1}, {2.9f, 2}, {3.0f, 3}, {7.0f, 3},
                                   {1e30f, 3}, {-1.0f, 0}, {-1e30f, 0}, {kNaN, 0},
                                   {std::numeric_limits<float>::infinity(), 3}};
    for (const Row& row : rows)
        EXPECT_EQ(ReadProcessorChoice(row.value, 0, 3), row.expected) << row.value;
}

TEST(WaveformProcessor, WavetableKeepsItsChain)
{
    CCountingWavetable table(16);
    CWaveformProcessor* source = table.InsertProcessor(0, -1, true);
    // Index -1 appends, while index 1 puts the shaper between the other two.
    CWaveformProcessor* master = table.InsertProcessor(10, -1, true);
    CWaveformProcessor* shaper = table.InsertProcessor(3, 1, true);
    ASSERT_EQ(table.GetProcessorCount(), 3);
    EXPECT_EQ(table.GetProcessor(0), source);
    EXPECT_EQ(table.GetProcessor(1), shaper);
    EXPECT_EQ(table.GetProcessor(2), master);
    EXPECT_EQ(table.GetProcessor(-1), nullptr);
    EXPECT_EQ(table.GetProcessor(3), nullptr);
    EXPECT_EQ(table.FindProcessorIndex(master), 2);
    EXPECT_EQ(table.InsertProcessor(11, -1, true), nullptr);
    // This extra reference keeps the processor alive after it is removed from the chain, so it can
    // be put back below.
    master->AddRef();
    table.RemoveProcessor(2);
    EXPECT_EQ(master->GetRefCount(), 1);
    table.InsertProcessorObject(master, -1);
    EXPECT_TRUE(master->IsAttached());
    // One reference belongs to the chain and one to the test, which gives its own back next.
    EXPECT_EQ(master->GetRefCount(), 2);
    master->Release();
    // The new list leaves out the shaper and repeats two processors already in the chain. The
    // master ends with the single reference it had before, so replacing the list must neither lose
    // nor add one.
    table.SetProcessors({table.GetProcessor(0), table.GetProcessor(2)});
    EXPECT_EQ(table.GetProcessorCount(), 2);
    EXPECT_EQ(table.GetProcessor(1), master);
    EXPECT_EQ(master->GetRefCount(), 1);
}

TEST(WaveformProcessor, NewWavetableHasASourceAndABypassedMasterFilter)
{
    struct Row { int sourceType; int shape; int keyframes; int points; };
    // points is the expected number of line points in the second keyframe, and shape 99 is an
    // unknown one that gives an empty line. The -1 in the last row is not used, as that source has
    // no lines to check.
    for (const Row& row : {Row{1, 3, 2, 2}, Row{1, 0, 2, 4}, Row{1, 99, 2, 0}, Row{0, 5, 2, -1}})
    {
        CVelmoraWavetable table(nullptr, row.sourceType, row.shape);
        EXPECT_STREQ(table.GetName(), "Custom Wavetable");
        EXPECT_EQ(table.GetKind(), kResourceWavetable);
        EXPECT_EQ(table.GetFrameCount(), 16);
        ASSERT_EQ(table.GetProcessorCount(), 2);
        CWaveformProcessor* source = table.GetProcessor(0);
        EXPECT_EQ(source->GetType(), row.sourceType);
        EXPECT_EQ(source->GetKeyframeCount(), row.keyframes);
        EXPECT_EQ(source->GetFrameCount(), 16);
        EXPECT_EQ(table.GetProcessor(1)->GetType(), 10);
        EXPECT_TRUE(table.GetProcessor(1)->IsBypassed());
        EXPECT_FALSE(source->IsBypassed());
        // Filled with 7 so that silence can only come from Process writing zeros.
        std::vector<float> out(2048, 7.0f);
        source->Process(0.5f, nullptr, out.data());
        if (row.sourceType == 1)
        {
            // The cast relies on type 1 being the line source, which the type check above
            // confirms.
            EXPECT_EQ(static_cast<CLineSourceProcessor*>(source)->GetKeyframeLine(1)->GetPointCount(), row.points);
        }
        else
        {
            // No library to take the frame from: the waves stay silent.
            EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f);
            // Highest and lowest both at 0 mean that every sample is 0.
            EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0.0f);
        }
    }
}
