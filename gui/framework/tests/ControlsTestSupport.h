// What the antialiased-control, modulateable-control and display tests share: a test home with a
// started engine (for the animation and tooltip settings and the resource strings), the synth
// fixture on it, and notes played through the synth so that a layer has a sounding voice.
#pragma once
#include <vector>

#include "engine/MidiEvents.h"
#include "engine/MidiSynthEngine.h"
#include "engine/tests/EngineTestSupport.h"
#include "gui/framework/tests/FrameworkTestSupport.h"
#include "presettree/GlobalSettingIds.h"

namespace controls_test
{
using namespace framework_test;

class ControlsFixture : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        enginetest::EngineFixture::SetUp();
        engine = StartEngine();
        synth = std::make_unique<SSynthFixture>();
    }
    void TearDown() override
    {
        synth.reset();
        enginetest::EngineFixture::TearDown();
    }

    void SetAnimation(int value) { engine->SetGlobalSetting(kSettingAnimations, value); }

    // One block with the events, so that notes start or end in the layers.
    void Play(std::vector<SMidiEvent> events)
    {
        const int frames = synth->synth->GetHostBlockSize();
        std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
        synth->synth->ProcessBlock(events.empty() ? nullptr : events.data(), int(events.size()), nullptr, nullptr,
                                   l.data(), r.data(), frames);
    }
    void NoteOn(uint8_t note) { Play({SMidiEvent {0, 0, 0x90, note, 100, 0, 0, 0}}); }

    CMidiSynthEngine* engine = nullptr;
    std::unique_ptr<SSynthFixture> synth;
};

// The first parameter of a type below the node (the node's own first).
inline CParameter* FindParameter(CChunkInstance* node, int type, CParameter* after = nullptr)
{
    bool passed = after == nullptr;
    std::vector<CChunkInstance*> stack {node};
    while (!stack.empty())
    {
        CChunkInstance* n = stack.back();
        stack.pop_back();
        for (int i = 0; i < n->GetParameterCount(); ++i)
        {
            CParameter* p = n->GetParameter(i);
            if (!p || p->GetOwner() != n || !p->GetDefinition())
                continue;
            if (p == after)
            {
                passed = true;
                continue;
            }
            if (passed && p->GetType() == type)
                return p;
        }
        for (int i = n->GetChildCount() - 1; i >= 0; --i)
            if (n->GetChild(i) && n->GetChild(i)->GetParent() == n)
                stack.push_back(n->GetChild(i));
    }
    return nullptr;
}
}  // namespace controls_test
