// The parameters object's registration and its host parameters: identifiers, names, steps,
// shortened names, updates from the host, and automation reaching the sound.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "hosts/aax/AaxParameterIds.h"
#include "hosts/aax/VelmoraContinuousParameter.h"
#include "hosts/aax/tests/AaxTestHost.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/HostParameters.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/Parameter.h"

using namespace aaxtest;

namespace
{
class AaxParametersTest : public AaxFixture
{
protected:
    // Slots are counted from 0 here, while their identifiers count from 1: Slot(0) is "HPhp1" and
    // Slot(63) is "HPhp64".
    VelmoraContinuousParameter* Slot(int i) { return parameters->GetSlotParameter(i); }
    // The path is resolved from the root chunk of this fixture's own synth instance. Callers check
    // the result for null before they use it.
    CParameter* TreeParameter(const char* path) { return parameters->GetSynthInstance()->GetRoot()->FindParameter(path); }
};
}  // namespace

TEST_F(AaxParametersTest, RegistersTheBypassAndSixtyFourDistinctSlots)
{
    int32_t count = 0;
    ASSERT_EQ(parameters->GetNumberOfParameters(&count), AAX_SUCCESS);
    // The bypass plus 64 slots. A wrong count has to stop the test, because the loop below runs on
    // this value.
    ASSERT_EQ(count, 65);
    char id[64] = {};
    ASSERT_EQ(parameters->GetMasterBypassParameter(id, sizeof(id)), AAX_SUCCESS);
    EXPECT_STREQ(id, "MasterBypassID");
    // A set drops duplicates, so its final size of 65 shows that no two parameters share an
    // identifier.
    std::set<std::string> ids;
    for (int32_t i = 0; i < count; ++i)
    {
        ASSERT_EQ(parameters->GetParameterIDFromIndex(i, id, sizeof(id)), AAX_SUCCESS);
        // With the terminating zero, 31 characters just fill the 32-byte buffers that the
        // identifier builder is given in these tests.
        EXPECT_LE(std::strlen(id), 31u) << id;
        EXPECT_GT(std::strlen(id), 0u);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 65u);
    ASSERT_EQ(parameters->GetParameterIDFromIndex(0, id, sizeof(id)), AAX_SUCCESS);
    EXPECT_STREQ(id, "MasterBypassID");
    // Every one was registered with the host's automation delegate, in order.
    const std::vector<SDelegateCall> registered = controller.Take("register");
    // The size must hold before going on, since entries up to index 64 are read below.
    ASSERT_EQ(registered.size(), 65u);
    EXPECT_EQ(registered[0].id, "MasterBypassID");
    // The slots: the Host Parameters node's key, then the slot's own key.
    EXPECT_EQ(registered[1].id, "HPhp1");
    EXPECT_EQ(registered[64].id, "HPhp64");
    // The bypass takes entry 0 of the log, which shifts each slot by one: Slot(0) is entry 1 and
    // Slot(63) is entry 64.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(std::string(Slot(i)->Identifier()), registered[size_t(i) + 1].id);

    // The bypass: discrete, two steps, its two texts.
    int32_t steps = 0;
    ASSERT_EQ(parameters->GetParameterNumberOfSteps("MasterBypassID", &steps), AAX_SUCCESS);
    EXPECT_EQ(steps, 2);
    char text[32] = {};
    ASSERT_EQ(parameters->GetParameterName("MasterBypassID", text, sizeof(text)), AAX_SUCCESS);
    EXPECT_STREQ(text, "Master Bypass");
    ASSERT_EQ(parameters->GetParameterValueString("MasterBypassID", text, sizeof(text)), AAX_SUCCESS);
    EXPECT_STREQ(text, "bypass");
    // The text is read again straight after the set, with no wait between, so the new value must
    // be in place when the set returns.
    EXPECT_EQ(parameters->SetParameterNormalizedValue("MasterBypassID", 1.0), AAX_SUCCESS);
    ASSERT_EQ(parameters->GetParameterValueString("MasterBypassID", text, sizeof(text)), AAX_SUCCESS);
    EXPECT_STREQ(text, "on");

    // A slot: continuous, 128 steps, automatable, named after its target.
    VelmoraContinuousParameter* first = Slot(0);
    EXPECT_EQ(first->GetNumberOfSteps(), 128u);
    EXPECT_EQ(first->GetType(), 1);
    EXPECT_EQ(first->GetOrientation(), 0);
    EXPECT_TRUE(first->Automatable());
    char name[32] = {};
    // The expected name is asked from the preset's host parameter with the same 32-byte limit, so
    // the test holds whatever the target is called.
    parameters->GetPreset()->GetHostParameter(0)->GetDisplayName(name, 32);
    EXPECT_EQ(first->Name(), name);
    EXPECT_FALSE(first->Name().empty());
    // The output pointer is null on purpose: an unknown identifier has to be reported without
    // anything being written through it.
    EXPECT_EQ(parameters->GetParameterNormalizedValue("no such id", nullptr), AAX_ERROR_INVALID_PARAMETER_ID);
}

TEST_F(AaxParametersTest, MarkedAncestorsPutTheirKeyInFront)
{
    // Both paths end in the same key, "lygn". Only the key of the ancestor, L1 or L2, can tell the
    // two identifiers apart.
    CParameter* first = TreeParameter("L1.lygn");
    CParameter* second = TreeParameter("L2.lygn");
    ASSERT_NE(first, nullptr);
    char a[32] = {}, b[32] = {};
    BuildAaxParameterId(first, a);
    // Searching backwards from position 0 can match only at the start, so this is a "begins with"
    // check.
    EXPECT_EQ(std::string(a).rfind("L1", 0), 0u) << a;
    EXPECT_EQ(std::string(a).substr(std::strlen(a) - 4), "lygn");
    // The second parameter is optional: if the tree has no such path, the comparison is left out
    // and the test does not fail.
    if (second)
    {
        BuildAaxParameterId(second, b);
        EXPECT_STRNE(a, b);
    }
    char none[32] = {};
    BuildAaxParameterId(nullptr, none);
    EXPECT_STREQ(none, "");
}

TEST_F(AaxParametersTest, ShortenedNamesTakeTheLongestThatFits)
{
    VelmoraContinuousParameter* p = Slot(1);
    // The full name has 13 characters, which is why a limit of 13 or more in the table below gives
    // it back whole.
    p->SetName("Filter Cutoff");
    EXPECT_EQ(p->ShortenedName(3), "Filter Cutoff");  // nothing stored
    // The stored names have 2, 4 and 8 characters. There is one name per length, so the later "Fx"
    // takes the place of "Fc".
    p->AddShortenedName("Fc");
    p->AddShortenedName("FCut");
    p->AddShortenedName("FltCutof");
    p->AddShortenedName("Fx");  // replaces the one of its length
    struct SCase
    {
        int n;
        const char* expected;
    };
    // A limit of 7 has room for the names of 2 and 4 characters, and the longer one, "FCut", wins.
    // Limits of 1 and 0 fit none of them and fall back to the shortest, "Fx". A negative limit
    // counts as no limit and gives the full name.
    for (const SCase& c : {SCase{3, "Fx"}, SCase{4, "FCut"}, SCase{7, "FCut"}, SCase{8, "FltCutof"},
                           SCase{1, "Fx"}, SCase{0, "Fx"}, SCase{-1, "Filter Cutoff"}, SCase{13, "Filter Cutoff"},
                           SCase{100, "Filter Cutoff"}})
        EXPECT_EQ(p->ShortenedName(c.n), c.expected) << c.n;
    p->ClearShortenedNames();
    EXPECT_EQ(p->ShortenedName(3), "Filter Cutoff");
}

TEST_F(AaxParametersTest, StepValuesAndTypedConversions)
{
    VelmoraContinuousParameter* p = Slot(0);
    ASSERT_EQ(p->UpdateNormalizedValue(0.5), AAX_SUCCESS);
    EXPECT_EQ(p->GetStepValue(), 64u);  // 0.5 x 127 + 0.5
    // With 128 steps the step numbers run from 0 to 127, so 127 maps exactly to 1.0.
    p->SetStepValue(127);
    EXPECT_DOUBLE_EQ(p->GetNormalizedValue(), 1.0);
    EXPECT_EQ(p->GetStepValue(), 127u);
    p->SetStepValue(1000);  // past the last step: the top
    EXPECT_DOUBLE_EQ(p->GetNormalizedValue(), 1.0);
    p->SetStepValue(0);
    EXPECT_DOUBLE_EQ(p->GetNormalizedValue(), 0.0);
    // The value is 0.0 from the step set just before. That is the value expected after the ignored
    // SetStepValue(5).
    p->SetNumberOfSteps(1);
    EXPECT_EQ(p->GetStepValue(), 0u);
    p->SetStepValue(5);  // nothing with fewer than two steps
    EXPECT_DOUBLE_EQ(p->GetNormalizedValue(), 0.0);
    double x = 0.0;
    bool b = false;
    // The conversions for other value types answer false on this parameter; the step and
    // normalised calls above are the ones that work.
    EXPECT_FALSE(p->GetNormalizedValueFromBool(true, &x));
    EXPECT_FALSE(p->GetBoolFromNormalizedValue(1.0, &b));
    EXPECT_FALSE(p->SetValueWithDouble(0.5));
    std::string text;
    EXPECT_TRUE(p->GetValueString(text));
    EXPECT_LE(text.size(), 31u);
    // The overload with a number limits the length of the text, here to two characters.
    EXPECT_TRUE(p->GetValueString(2, text));
    EXPECT_LE(text.size(), 2u);
}

TEST_F(AaxParametersTest, HostUpdatesAreCheckedAndConfirmed)
{
    VelmoraContinuousParameter* p = Slot(0);
    EXPECT_TRUE(p->IsUpdatePending());  // set at creation
    // Empties the log of what the fixture's start left there, so that the next Take sees this
    // update alone.
    controller.Take();
    ASSERT_EQ(p->UpdateNormalizedValue(0.25), AAX_SUCCESS);
    EXPECT_FALSE(p->IsUpdatePending());
    std::vector<SDelegateCall> calls = controller.Take();
    // One update gives exactly one confirmation to the host, "current" with the stored value, and
    // no touch or set request.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "current");
    EXPECT_EQ(calls[0].id, "HPhp1");
    EXPECT_DOUBLE_EQ(calls[0].value, 0.25);
    // The current value with the flag clear: nothing, and nothing told.
    EXPECT_EQ(p->UpdateNormalizedValue(0.25), AAX_SUCCESS);
    EXPECT_TRUE(controller.Take().empty());
    // Out of range is clamped, NaN refused.
    struct SCase
    {
        double in;
        double stored;
        AAX_Result result;
    };
    // The rows run in order on one parameter. NaN expects 0.0 because the row before it was
    // clamped from -0.5 to 0.0, and a refused value must leave the stored one alone.
    for (const SCase& c : {SCase{1.5, 1.0, AAX_SUCCESS}, SCase{-0.5, 0.0, AAX_SUCCESS},
                           SCase{std::nan(""), 0.0, AAX_ERROR_INVALID_ARGUMENT},
                           SCase{0.75, 0.75, AAX_SUCCESS}})
    {
        EXPECT_EQ(p->UpdateNormalizedValue(c.in), c.result) << c.in;
        EXPECT_DOUBLE_EQ(p->GetNormalizedValue(), c.stored) << c.in;
        EXPECT_TRUE(std::isfinite(p->GetNormalizedValue()));
    }
    // A set with the delegate: touch, request, release; the host's update follows.
    controller.Take();
    p->SetNormalizedValue(0.5);
    calls = controller.Take();
    // The test controller answers the set request from inside the call, so "current" is logged
    // after "set" and before "release".
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].kind, "touch");
    EXPECT_EQ(calls[1].kind, "set");
    EXPECT_EQ(calls[2].kind, "current");
    EXPECT_EQ(calls[3].kind, "release");
    for (const SDelegateCall& c : calls)
        EXPECT_EQ(c.id, "HPhp1");
    EXPECT_DOUBLE_EQ(p->GetNormalizedValue(), 0.5);
    // The default: the target's default, normalised.
    CParameter* target = parameters->GetPreset()->GetHostParameter(0)->GetTarget();
    ASSERT_NE(target, nullptr);
    // The tolerance allows for the rounding of the tree's float conversions against the double
    // held by the parameter.
    EXPECT_NEAR(p->GetNormalizedDefaultValue(), target->ScaledToNormalized(target->GetDefaultScaledValue()), 1e-6);
}

TEST_F(AaxParametersTest, WithoutADelegateASetUpdatesAtOnce)
{
    CTestController bare;
    // With this off, the controller answers the query for the automation delegate with no
    // interface, so it has to be set before Make initialises the object.
    bare.withDelegate = false;
    Velmora_Parameters* other = Make(bare);
    VelmoraContinuousParameter* p = other->GetSlotParameter(0);
    p->SetNormalizedValue(0.5);
    EXPECT_DOUBLE_EQ(p->GetNormalizedValue(), 0.5);
    // The flag is set again by every set: the same value still goes through.
    p->SetNormalizedValue(0.5);
    // An update clears the flag, so a clear flag after setting an equal value shows that the
    // second update was not skipped.
    EXPECT_FALSE(p->IsUpdatePending());
    EXPECT_TRUE(bare.calls.empty());
    // The second object must be released while its controller still exists, and the fixture's
    // TearDown knows only its own object.
    Finish(other);
}

TEST_F(AaxParametersTest, AnAutomationWriteReachesTheTargetAndTheSound)
{
    CMasterChunkInstance* root = parameters->GetSynthInstance()->GetRoot();
    // The rest of the test writes to slot 0 and expects the first macro to move, so this link is
    // checked first.
    ASSERT_EQ(root->GetHostParameters()->GetSlot(0)->GetTarget(), root->GetMacro(0));
    CParameter* gain = TreeParameter("L1.lygn");
    ASSERT_NE(gain, nullptr);
    // With the gain's own value at the bottom, the level heard later has to come from the
    // modulation by the macro.
    gain->SetNormalizedValue(0.0f, false);
    SRoutingValues easy1;
    // The source is stored one up and times 128: source 9 becomes 10 x 128 = 1280.
    easy1.source = (9 + 1) * 128;  // source 9: "Easy 1"
    easy1.mode = 128;
    easy1.depth = 16383;
    // A negative result means that the modulation was not added, and the measurements below would
    // then mean nothing.
    ASSERT_GE(root->AddModulation(gain, easy1, false, true), 0);

    std::vector<float> l(512), r(512);
    // Sets the macro, renders 48 blocks of 512 frames and returns the RMS of the left channel over
    // the last 24. The first 24 blocks, 12288 frames or about 0.28 s at 44100 Hz, let the sound
    // settle after the change.
    auto level = [&](double macro, bool note) {
        // As a host automates: the update of the slot's identifier.
        EXPECT_EQ(parameters->UpdateParameterNormalizedValue("HPhp1", macro, AAX_eUpdateSource_Parameter),
                  AAX_SUCCESS);
        CTestMidiNode notes;
        if (note)
            notes.Add(0, 0x90, 69, 101);
        double sum = 0.0;
        int counted = 0;
        for (int b = 0; b < 48; ++b)
        {
            // The note goes in with the first block only; passing it with each block would start
            // it again 48 times.
            Render(parameters, 512, l.data(), r.data(), b == 0 ? &notes : nullptr);
            if (b >= 24)
                for (float x : l)
                {
                    sum += double(x) * x;
                    ++counted;
                }
        }
        return std::sqrt(sum / counted);
    };
    // The order matters: the first call starts the note and no note-off is sent, so the second
    // call measures the same held note with the macro up.
    const double closed = level(0.0, true);
    const double open = level(1.0, false);
    EXPECT_NEAR(root->GetMacro(0)->GetNormalizedValue(), 1.0f, 1e-6f);
    EXPECT_GT(open, 0.01);
    // The small constant keeps the comparison strict when the closed level is exactly zero. The
    // absolute limit of 0.01 above rules out a pass on two nearly silent levels.
    EXPECT_GT(open, 10.0 * closed + 1e-6) << "closed " << closed << " open " << open;
}
