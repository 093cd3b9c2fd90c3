// Every filter kind and a custom-curve waveshaper in one layer: the preset saves, reloads and
// saves the same bytes; damaged chunks load or are refused without a crash and what loads
// renders; rendering allocates nothing.
#include "modules/filters/BaseFilter.h"
#include "modules/filters/BaseFilterChunkInstance.h"
#include "modules/filters/Waveshaper.h"
#include "modules/filters/WaveshaperChunkInstance.h"
#include "presettree/tests/TreeFixture.h"

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "testsupport/AllocationCounter.h"
#include "presettree/ChunkFactory.h"
#include "presettree/SynthModuleCollection.h"

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
// Builds one layer with a node for each of these nine types and a waveshaper after them, then
// saves, damages, renders and copies those nodes. SetUp remembers the modules by key, and Node(i)
// looks the key up anew, because a Load can replace or drop the node behind a pointer. Make turns
// a node into a voice module with buffers of its own. The order of the keys matters: the filters
// hold indices 0 to 8 in this array's order, and the tests take the last key as the waveshaper's.
constexpr int kFilterTypes[] = {CT_DIGITAL_FILTER, CT_VANALOG_FILTER, CT_LADDER_FILTER, CT_DIODE_LADDER_FILTER,
                                CT_STATE_VARIABLE_FILTER, CT_BITE_FILTER, CT_COMB_FILTER, CT_FORMANT_FILTER,
                                CT_PHASER_FILTER};

class FilterLayerTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        // TearDown gives this reference back. A failed ASSERT leaves SetUp early but TearDown
        // still runs, which is why it checks the pointer first.
        engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
        ASSERT_NE(nullptr, engine);
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, 48000, 0);
        CSynthModuleCollectionChunkInstance* modules = Layer()->GetModules();
        for (int type : kFilterTypes)
        {
            CChunkInstance* n = modules->AddNewItem(type, -1, false, true);
            ASSERT_NE(nullptr, n) << type;
            keys.emplace_back(n->GetKey());
        }
        auto* shaper = dynamic_cast<CWaveshaperChunkInstance*>(modules->AddNewItem(CT_WAVESHAPER, -1, false, true));
        ASSERT_NE(nullptr, shaper);
        keys.emplace_back(shaper->CChunkInstance::GetKey());
        shaper->GetTypeParameter()->SetIntValue(11);
        shaper->GetLastSegmentParameter()->SetIntValue(3);
        // Lengths run 0.2, 0.3, 0.4, 0.5 and final levels 0.8, 0.65, 0.5, 0.35. No two segments
        // share a value of the same field, so segments swapped on reload fail the comparison.
        for (int k = 0; k < 4; ++k)
        {
            shaper->GetSegment(k).length.SetValue(0.2f + 0.1f * k, false, true);
            shaper->GetSegment(k).initialLevel.SetValue(0.2f * k, false, true);
            shaper->GetSegment(k).finalLevel.SetValue(0.8f - 0.15f * k, false, true);
            shaper->GetSegment(k).shape.SetValue(0.1f + 0.25f * k, false, true);
        }
        shaper->OnApplied();
        // Settings away from the defaults, so that a lost value shows.
        for (size_t i = 0; i + 1 < keys.size(); ++i)
        {
            // The loop stops before the last key, the waveshaper, since the indices below belong
            // to the filters' base node. Cutoffs run from 0.3 at the first filter to 0.3 + 0.05 *
            // 8 = 0.7 at the ninth.
            CChunkInstance* n = Node(i);
            n->GetParameter(CBaseFilterChunkInstance::kCutoff)->SetValue(0.3f + 0.05f * float(i), false, true);
            n->GetParameter(CBaseFilterChunkInstance::kResonance)->SetValue(0.7f, false, true);
            n->GetParameter(CBaseFilterChunkInstance::kSlope)->SetIntValue(1);
            if (CParameter* ft = n->FindParameter("ft"))
                ft->SetIntValue(1);
            if (CParameter* am = n->FindParameter("am"))
                am->SetIntValue(1);
        }
        // The test metadata has no engine behind its dynamic lists: the vowel list is empty and
        // every vowel number reads back as 0.
        for (size_t i = 0; i < keys.size(); ++i)
            for (const char* vowel : {"f1", "f2"})
                if (CParameter* p = Node(i)->FindParameter(vowel))
                    p->SetIntValue(0);
    }
    void TearDown() override
    {
        // The instance goes before the engine reference, and both before the base fixture's
        // teardown, the reverse of SetUp.
        instance.reset();
        if (engine)
            engine->Release();
        treetest::TreeTest::TearDown();
    }
    // Null when the layer or the module with this key is gone, which a damaged chunk can cause;
    // the mutation test checks for it. Take the result afresh after a Load.
    CChunkInstance* Node(size_t i)
    {
        CSynthModule* m = Layer() ? Layer()->GetModules()->FindModule(keys[i].c_str()) : nullptr;
        return m ? m->GetNode() : nullptr;
    }
    static std::vector<int32_t> Values(CChunkInstance* n)
    {
        std::vector<int32_t> v;
        for (int i = 0; i < n->GetParameterCount(); ++i)
            v.push_back(n->GetParameter(i)->GetValue());
        return v;
    }
    // The voice module of a node, fed and read through stereo blocks of 64 frames.
    struct SModule
    {
        std::unique_ptr<CMIDISynth> module;
        // 64 frames of two channels make 128 floats. Make hands the addresses of these buffers to
        // the module before it returns the struct; moving a vector keeps its storage, so the
        // addresses stay good. Growing either vector afterwards could leave the module with a
        // dangling pointer.
        std::vector<float> in = std::vector<float>(128, 0.0f), out = std::vector<float>(128, 0.0f);
        void Render()
        {
            if (auto* f = dynamic_cast<CBaseFilter*>(module.get()))
                f->RunRenderCallback(false);
            else if (auto* w = dynamic_cast<CWaveshaper*>(module.get()))
                w->RunRenderCallback(false);
        }
    };
    // Chooses the creator by the node's chunk type, then sets the block length and the buffers
    // before the note starts. If the creator returns null, so does the struct's module, which
    // callers must test. Calling UpdateParameters is left to them.
    SModule Make(CChunkInstance* n)
    {
        SModule m;
        const bool shaper = n->GetChunkType() == CT_WAVESHAPER;
        m.module.reset(shaper ? CreateWaveshaperModule(n, 48000, engine, instance.get(), nullptr, nullptr)
                              : CreateFilterModule(n, 48000, engine, instance.get(), nullptr, nullptr));
        if (!m.module)
            return m;
        if (auto* f = dynamic_cast<CBaseFilter*>(m.module.get()))
            f->SetBlockLength(64);
        else if (auto* w = dynamic_cast<CWaveshaper*>(m.module.get()))
            w->SetBlockLength(64);
        m.module->SetInputBuffer(m.in.data(), 0);
        m.module->SetOutputBuffer(m.out.data(), false);
        m.module->NoteOn(60, 100);
        return m;
    }

    CMidiSynthEngine* engine = nullptr;
    std::unique_ptr<CMidiSynthPlugin> instance;
    std::vector<std::string> keys;
};

TEST_F(FilterLayerTest, EveryKindAndACustomShaperSaveReloadAndSaveTheSameBytes)
{
    std::vector<std::vector<int32_t>> before;
    for (size_t i = 0; i < keys.size(); ++i)
        before.push_back(Values(Node(i)));
    // The curve is 2 * 513 = 1026 floats, copied now because the node's own array may not survive
    // the Load.
    const std::vector<float> curve(
        dynamic_cast<CWaveshaperChunkInstance*>(Node(keys.size() - 1))->GetCustomCurve(),
        dynamic_cast<CWaveshaperChunkInstance*>(Node(keys.size() - 1))->GetCustomCurve() + 2 * 513);
    const std::vector<uint8_t> first = Save();
    ASSERT_FALSE(first.empty());
    for (size_t i = 0; i < keys.size(); ++i)
        Node(i)->GetParameter(0)->SetIntValue(1);  // disturbed, so that the load must restore it
    ASSERT_EQ(0, Load(first));
    for (size_t i = 0; i < keys.size(); ++i)
    {
        ASSERT_NE(nullptr, Node(i)) << keys[i];
        EXPECT_EQ(before[i], Values(Node(i))) << keys[i];
    }
    auto* shaper = dynamic_cast<CWaveshaperChunkInstance*>(Node(keys.size() - 1));
    ASSERT_NE(nullptr, shaper);
    EXPECT_EQ(curve, std::vector<float>(shaper->GetCustomCurve(), shaper->GetCustomCurve() + 2 * 513));
    EXPECT_EQ(first, Save());
}

// Flipped bytes, cut bodies and random values; whatever loads is then rendered by every kind,
// which must stay finite.
TEST_F(FilterLayerTest, MutatedChunksOfEveryKindNeverCrash)
{
    const std::vector<uint8_t> good = Save();
    ASSERT_FALSE(good.empty());
    // A fixed seed and a plain remainder make the damage the same in each run: the standard fixes
    // mt19937's output, but not that of its distributions. The round number in a failure message
    // therefore leads back to the same bytes.
    std::mt19937 random(2026);
    auto next = [&](size_t range) { return size_t(random() % range); };
    int loaded = 0;
    for (int round = 0; round < 2000; ++round)
    {
        std::vector<uint8_t> bytes = good;
        // The three kinds of damage take turns. A flip XORs 1 to 8 places with 1 to 255, a value
        // that is not 0 and so changes the byte. A cut leaves 0 to size - 1 bytes, so even an
        // empty chunk can come up. The overwrites start behind the header, so that the damage
        // falls on the body alone.
        const int kind = round % 3;
        if (kind == 0)
            for (size_t i = 0, n = 1 + next(8); i < n; ++i)
                bytes[next(bytes.size())] ^= uint8_t(1 + next(255));
        else if (kind == 1)
            bytes.resize(next(bytes.size()));
        else
            for (int i = 0; i < 6; ++i)
                bytes[kChunkHeaderSize + next(bytes.size() - kChunkHeaderSize)] = uint8_t(random());
        if (Load(bytes) != 0 || !Layer())
            continue;
        ++loaded;
        for (size_t i = 0; i < keys.size(); ++i)
        {
            // A chunk can load and still lack this module, or hold it under a damaged key, so a
            // missing node is skipped.
            CChunkInstance* n = Node(i);
            if (!n)
                continue;
            SModule m = Make(n);
            ASSERT_NE(nullptr, m.module) << keys[i];
            for (int b = 0; b < 2; ++b)
            {
                for (int f = 0; f < 128; ++f)
                    m.in[size_t(f)] = 0.5f * std::sin(0.05f * float(f + 128 * b));
                m.Render();
                for (float v : m.out)
                    ASSERT_TRUE(std::isfinite(v)) << keys[i] << " round " << round;
            }
        }
    }
    RecordProperty("Loaded", loaded);
    // Guards against a hollow pass: if nearly all damaged chunks were refused, hardly anything
    // would have been rendered.
    EXPECT_GT(loaded, 100);
    ASSERT_EQ(0, Load(good));
    EXPECT_EQ(good, Save());
}

// After construction and note-on, blocks with every kind's selections and a change of type
// (which re-selects the routine) allocate nothing.
TEST_F(FilterLayerTest, RenderingEveryKindAllocatesNothing)
{
    for (size_t i = 0; i < keys.size(); ++i)
    {
        CChunkInstance* n = Node(i);
        SCOPED_TRACE(keys[i]);
        const bool shaper = n->GetChunkType() == CT_WAVESHAPER;
        const char* typeKey = shaper ? "tp" : "ft";
        const int types = shaper ? 12 : 9;
        for (int type = 0; type < types; ++type)
        {
            if (CParameter* t = n->FindParameter(typeKey))
                t->SetIntValue(type);
            SModule m = Make(n);
            ASSERT_NE(nullptr, m.module);
            // Counting starts after Make, since building the module may allocate. The parameter
            // lookups and changes in the loop fall under the count too, not just the rendering.
            ResetAllocationCount();
            SetAllocationCounting(true);
            for (int b = 0; b < 8; ++b)
            {
                // Four blocks run with the first type and four with the next; the last type wraps
                // to 0, as (8 + 1) % 9 does for a filter. The "am" selection becomes 4 % 3 = 1.
                if (b == 4)
                {
                    if (CParameter* t = n->FindParameter(typeKey))
                        t->SetIntValue((type + 1) % types);
                    if (CParameter* am = n->FindParameter("am"))
                        am->SetIntValue(b % 3);
                }
                // Read before each block, so that the change at block 4 reaches the module before
                // that block is rendered.
                m.module->UpdateParameters();
                for (int f = 0; f < 128; ++f)
                    m.in[size_t(f)] = 0.3f * std::sin(0.1f * float(f + 128 * b));
                m.Render();
            }
            // Switched off before the EXPECT, which may allocate for its own message.
            SetAllocationCounting(false);
            EXPECT_EQ(0, GetAllocationCount()) << "type " << type;
        }
    }
}

// Replacing a module by another filter kind copies every node of each kind into a fresh node of
// every kind: the same kind takes every value, another kind the shared base values, and the
// source's type survives only where the target converts it (the type lists differ per kind).
TEST_F(FilterLayerTest, CopyingEveryKindIntoEveryKindKeepsTheSharedValues)
{
    const size_t kinds = keys.size() - 1;
    for (size_t from = 0; from < kinds; ++from)
    {
        CChunkInstance* source = Node(from);
        if (CParameter* ft = source->FindParameter("ft"))
            ft->SetIntValue(2);
        for (size_t to = 0; to < kinds; ++to)
        {
            // The target is made from the other node's type and description but stays outside the
            // layer; the test releases it at the end of the pass.
            CChunkInstance* target = CreateChunkInstanceOfType(Node(to)->GetChunkType(), Node(to)->GetParameterChunk(),
                                                               nullptr, "fcp", "Copy", "Copy", 0, nullptr);
            ASSERT_NE(nullptr, target);
            target->ResetToDefaults(true);
            SCOPED_TRACE(std::string(keys[from]) + " into " + keys[to]);
            ASSERT_TRUE(target->CopyFrom(source));
            if (from == to)
            {
                // The comb and diode ladder nodes set their type to 0 on every copy.
                const bool typeReset = source->GetChunkType() == CT_COMB_FILTER ||
                                       source->GetChunkType() == CT_DIODE_LADDER_FILTER;
                for (int i = 1; i < source->GetParameterCount(); ++i)
                {
                    if (typeReset && source->GetParameter(i) == source->FindParameter("ft"))
                        continue;
                    EXPECT_EQ(source->GetParameter(i)->GetPendingValue(), target->GetParameter(i)->GetPendingValue())
                        << source->GetParameter(i)->GetId();
                }
            }
            else
            {
                for (int i = CBaseFilterChunkInstance::kCutoff; i <= CBaseFilterChunkInstance::kResonance; ++i)
                    EXPECT_EQ(source->GetParameter(i)->GetPendingValue(), target->GetParameter(i)->GetPendingValue());
                // Digital and virtual-analog take the type as it stands, so a foreign type must
                // arrive as 0; from the virtual-analog filter (same type list) it stays.
                const int targetType = target->GetChunkType();
                if ((targetType == CT_DIGITAL_FILTER || targetType == CT_VANALOG_FILTER) && source->FindParameter("ft"))
                {
                    // Step 2 is held as 2 * 128 = 256. A virtual-analog source into a digital
                    // target gives 256; a digital source into a virtual-analog target gives 0.
                    // Pairs of the same kind went through the branch above.
                    EXPECT_EQ(source->GetChunkType() == CT_VANALOG_FILTER ? 2 * 128 : 0,
                              target->FindParameter("ft")->GetPendingValue());
                }
            }
            target->Release();
        }
    }
}
}  // namespace
