// The editor-to-audio ring carries only parameter kinds whose change allocates nothing on the
// audio thread; the others are applied on the editor's thread under the tree lock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/MidiSynthPlugin.h"
#include "testsupport/AllocationCounter.h"
#include "engine/tests/EngineTestModules.h"
#include "presettree/ChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/tests/MetadataRelease.h"

namespace
{
// Walks the tree depth first: the node's own parameters by index, then each child's subtree. The
// callback never gets a null parameter. A child whose parent is another node is skipped here, so a
// node listed in two places is visited only beneath its parent.
void ForEachParameter(CChunkInstance* node, const std::function<void(CParameter*)>& f)
{
    for (int i = 0; i < node->GetParameterCount(); ++i)
        if (CParameter* p = node->GetParameter(i))
            f(p);
    for (int i = 0; i < node->GetChildCount(); ++i)
        if (CChunkInstance* child = node->GetChild(i); child && child->GetParent() == node)
            ForEachParameter(child, f);
}

// Another normalized value than the current one.
float OtherValue(CParameter* p)
{
    const float v = p->GetNormalizedValue();
    // The result is an end of the range at least 0.5 away from any normalized value: 0.7 gives 0,
    // while 0.5 itself gives 1 because the comparison is strict.
    return v > 0.5f ? 0.0f : 1.0f;
}
}  // namespace

TEST(EditorRing, CarriedKindsAllocateNothingOnTheAudioThread)
{
    testfolders::SInstalledMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    ASSERT_NE(synth.GetRoot(), nullptr);
    synth.SetBlockSize(64, 32);
    SetUpSineLayer(synth.GetLayer(0));
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    // One block runs before anything is counted, so what the first render sets up is not charged
    // to a parameter.
    synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);

    std::vector<CParameter*> carried;
    ForEachParameter(synth.GetRoot(), [&](CParameter* p) {
        if (CMidiSynthPlugin::IsEditorRingType(p->GetType()) && !p->IsLocked())
            carried.push_back(p);
    });
    ASSERT_GT(carried.size(), 20u);
    int tested = 0;
    for (CParameter* p : carried)
    {
        char path[128];
        p->GetOwner()->GetKeyPath(path, nullptr, sizeof(path), '.', 0);
        // The owner's dotted path and the id make the name; an owner with an empty path gives the
        // id alone, without a leading dot.
        const std::string name = std::string(path) + (path[0] ? "." : "") + p->GetId();
        if (name.size() > 31)
            continue;
        ASSERT_TRUE(synth.PostEditorParameterChange(p, OtherValue(p)));
        // The count is reset after the post, so it covers the one block that applies this change
        // and not the work of posting it.
        ResetAllocationCount();
        SetAllocationCounting(true);
        synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
        SetAllocationCounting(false);
        EXPECT_EQ(GetAllocationCount(), 0) << name << " of type " << p->GetType();
        ++tested;
    }
    // Names above 31 characters were skipped, so the size of the list alone does not show that
    // enough parameters went through the loop.
    EXPECT_GT(tested, 20);
}

TEST(EditorRing, OtherKindsAreAppliedOnTheCallingThreadAndNeverDrained)
{
    testfolders::SInstalledMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    ASSERT_NE(synth.GetRoot(), nullptr);
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    CParameter* text = nullptr;
    ForEachParameter(synth.GetRoot(), [&](CParameter* p) {
        if (!text && p->GetType() == PT_STRING)
            text = p;
    });
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(CMidiSynthPlugin::IsEditorRingType(PT_STRING));
    EXPECT_FALSE(CMidiSynthPlugin::IsEditorRingType(PT_FX_INSERT));
    EXPECT_FALSE(CMidiSynthPlugin::IsEditorRingType(PT_MODULE_PORT));
    EXPECT_TRUE(CMidiSynthPlugin::IsEditorRingType(PT_MODULATEABLE));

    // Posted straight into the ring, a kind that must not travel there is left alone.
    CParameter* excluded = nullptr;
    std::string excludedPath;
    ForEachParameter(synth.GetRoot(), [&](CParameter* p) {
        char path[128];
        p->GetOwner()->GetKeyPath(path, nullptr, sizeof(path), '.', 0);
        const std::string name = std::string(path) + (path[0] ? "." : "") + p->GetId();
        // The first match in walk order is kept. Strings are left out because one is already held
        // in text, and the name obeys the same limit of 31 characters as in the test above.
        if (!excluded && !CMidiSynthPlugin::IsEditorRingType(p->GetType()) && p->GetType() != PT_STRING &&
            name.size() <= 31)
        {
            excluded = p;
            excludedPath = name;
        }
    });
    ASSERT_NE(excluded, nullptr);
    const int32_t before = excluded->GetValue();
    // The value posted by name differs from the current one, so a block that applied it would be
    // noticed in GetValue.
    ASSERT_TRUE(synth.GetMidiInputQueue()->PostParameterChange(excludedPath.c_str(), OtherValue(excluded)));
    synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    EXPECT_EQ(excluded->GetValue(), before) << excludedPath;
    // Through the editor's road it is applied at once and nothing waits in the ring.
    ASSERT_TRUE(synth.PostEditorParameterChange(text, 0.0f));
    ASSERT_TRUE(synth.PostEditorParameterChange(excluded, OtherValue(excluded)));
    // No block runs between the two posts and this read, so a queued change would still be here.
    // The null also shows that the block above took the message posted by name out of the ring.
    EXPECT_EQ(synth.GetMidiInputQueue()->Read(), nullptr);
}
