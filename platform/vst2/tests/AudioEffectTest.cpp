// The binary interface against its published layout and values, and the dispatcher's mapping
// of host opcodes onto the effect's operations.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/vst2/AudioEffect.h"

// Complements the size assertions in the header: two swapped fields of equal size keep the total
// but move an offset. The AEffect and VstEvents figures are those of a 64-bit build.
TEST(Vst2Interface, RecordLayoutsMatchThePublishedOnes)
{
    EXPECT_EQ(offsetof(AEffect, magic), 0u);
    // The 4-byte magic is padded to 8 for the pointer that follows.
    EXPECT_EQ(offsetof(AEffect, dispatcher), 8u);
    EXPECT_EQ(offsetof(AEffect, process), 16u);
    EXPECT_EQ(offsetof(AEffect, setParameter), 24u);
    EXPECT_EQ(offsetof(AEffect, getParameter), 32u);
    EXPECT_EQ(offsetof(AEffect, numPrograms), 40u);
    EXPECT_EQ(offsetof(AEffect, numOutputs), 52u);
    // flags ends at 60 and padding takes the pointer-sized reserved fields to 64, so initialDelay
    // lands on 80.
    EXPECT_EQ(offsetof(AEffect, flags), 56u);
    EXPECT_EQ(offsetof(AEffect, initialDelay), 80u);
    EXPECT_EQ(offsetof(AEffect, object), 96u);
    EXPECT_EQ(offsetof(AEffect, uniqueID), 112u);
    EXPECT_EQ(offsetof(AEffect, processReplacing), 120u);
    EXPECT_EQ(offsetof(AEffect, processDoubleReplacing), 128u);
    EXPECT_EQ(offsetof(VstEvents, events), 16u);
    EXPECT_EQ(offsetof(VstMidiEvent, midiData), 24u);
    EXPECT_EQ(offsetof(VstTimeInfo, ppqPos), 24u);
    EXPECT_EQ(offsetof(VstTimeInfo, tempo), 32u);
    EXPECT_EQ(offsetof(VstTimeInfo, timeSigNumerator), 64u);
    EXPECT_EQ(offsetof(VstTimeInfo, flags), 84u);
    EXPECT_EQ(kEffectMagic, 0x56737450);
}

// A sample is enough to catch a slip, because the opcodes are numbered by position: one entry lost
// or added shifts the later ones, and the next sampled value fails.
TEST(Vst2Interface, OpcodeValuesMatchThePublishedOnes)
{
    // The constant from the header comes first, the expected number as a literal second. Flags are
    // included too, and those are explicit bits and not positions.
    const std::pair<int, int> cases[] = {
        {effClose, 1}, {effSetSampleRate, 10}, {effMainsChanged, 12}, {effEditGetRect, 13}, {effGetChunk, 23},
        {effSetChunk, 24}, {effProcessEvents, 25}, {effGetProgramNameIndexed, 29}, {effGetPlugCategory, 35},
        {effGetEffectName, 45}, {effVendorSpecific, 50}, {effCanDo, 51}, {effGetTailSize, 52},
        {effGetParameterProperties, 56}, {effGetVstVersion, 58}, {effBeginSetProgram, 67}, {effStartProcess, 71},
        {effSetProcessPrecision, 77}, {effGetNumMidiOutputChannels, 79}, {audioMasterAutomate, 0},
        {audioMasterVersion, 1}, {audioMasterWantMidi, 6}, {audioMasterGetTime, 7}, {audioMasterProcessEvents, 8},
        {audioMasterSizeWindow, 15}, {audioMasterGetCurrentProcessLevel, 23}, {audioMasterGetProductString, 33},
        {audioMasterCanDo, 37}, {audioMasterUpdateDisplay, 42}, {audioMasterBeginEdit, 43},
        {audioMasterEndEdit, 44}, {effFlagsProgramChunks, 32}, {effFlagsIsSynth, 256}, {kVstTransportPlaying, 2},
        {kVstTransportRecording, 8}};
    for (const auto& [ours, published] : cases)
        EXPECT_EQ(ours, published);
}

namespace
{
// Records every operation the dispatcher reaches and every host call.
struct SRecorder
{
    std::vector<std::string> calls;
    // Opcodes the effect sent to Host, in order of arrival.
    std::vector<int> hostOpcodes;
    // Lives outside the effect, so it can still be read once effClose has deleted that object.
    bool destroyed = false;
};
// The host callback has no argument for test data, so it finds the recorder here. The fixture sets
// it for each test, and Host must not be called while it is null.
SRecorder* g_recorder = nullptr;

// A host that supports nothing but the version query. The 0 it gives otherwise makes beginEdit
// return false and getTimeInfo return null.
VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    g_recorder->hostOpcodes.push_back(opcode);
    return opcode == audioMasterVersion ? 2400 : 0;
}

// Replaces operations by log entries, so a test can compare what the dispatcher called, with which
// arguments and in which order.
class CRecordingEffect : public AudioEffectX
{
public:
    // Three programs make 2 the last valid program number, which the range check in the dispatcher
    // test relies on.
    explicit CRecordingEffect(SRecorder& r) : AudioEffectX(Host, 3, 5), m_r(r) {}
    ~CRecordingEffect() override { m_r.destroyed = true; }
    void processReplacing(float**, float**, VstInt32 n) override { Log("process " + std::to_string(n)); }
    void suspend() override { Log("suspend"); }
    void resume() override { Log("resume"); }
    void setSampleRate(float rate) override { Log("rate " + std::to_string(static_cast<int>(rate))); }
    void setBlockSize(VstInt32 n) override { Log("block " + std::to_string(n)); }
    void setProgram(VstInt32 p) override { Log("program " + std::to_string(p)); }
    void setParameter(VstInt32 i, float) override { Log("set " + std::to_string(i)); }
    float getParameter(VstInt32 i) override { return static_cast<float>(i) / 10.0f; }
    // Hands out the address of a member, so the bytes live as long as the effect; 4 is their
    // count.
    VstInt32 getChunk(void** data, bool preset) override
    {
        *data = m_bytes;
        Log(preset ? "get preset" : "get bank");
        return 4;
    }
    // Returns the size it was given, so the test can see both the argument and the answer come
    // through. The data is not read, so a size beyond the real buffer does no harm here.
    VstInt32 setChunk(void*, VstInt32 size, bool) override
    {
        Log("set chunk " + std::to_string(size));
        return size;
    }
    VstInt32 processEvents(VstEvents* e) override
    {
        Log("events " + std::to_string(e->numEvents));
        return 1;
    }
    VstInt32 canDo(char* text) override { return std::string(text) == "receiveVstEvents" ? 1 : 0; }

private:
    void Log(const std::string& s) { m_r.calls.push_back(s); }
    SRecorder& m_r;
    char m_bytes[4] = {1, 2, 3, 4};
};

struct SRecordingFixture : ::testing::Test
{
    // Members are initialized before this body runs, so the effect is built while g_recorder is
    // still null. That works because the constructors involved make no host call.
    SRecordingFixture() { g_recorder = &recorder; }
    ~SRecordingFixture() override
    {
        // After effClose the effect has already deleted itself, and a second delete would be
        // undefined.
        if (!recorder.destroyed)
            delete effect;
        g_recorder = nullptr;
    }
    // Calls through the function pointer in the record as a host does, so the entry function is
    // exercised along with the virtual dispatcher.
    VstIntPtr Dispatch(VstInt32 op, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0)
    {
        return aeffect->dispatcher(aeffect, op, index, value, ptr, opt);
    }
    // The declaration order matters: the effect takes a reference to the recorder, and aeffect is
    // read from the effect.
    SRecorder recorder;
    CRecordingEffect* effect = new CRecordingEffect(recorder);
    AEffect* aeffect = effect->getAeffect();
};
}  // namespace

// The log is compared as a whole, so an extra, missing or reordered call fails as well as a wrong
// argument.
TEST_F(SRecordingFixture, DispatcherMapsOpcodesOntoOperations)
{
    EXPECT_EQ(aeffect->magic, kEffectMagic);
    EXPECT_EQ(aeffect->object, effect);
    EXPECT_EQ(aeffect->numPrograms, 3);
    EXPECT_EQ(aeffect->numParams, 5);
    Dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    Dispatch(effSetBlockSize, 0, 256);
    Dispatch(effMainsChanged, 0, 1);
    Dispatch(effMainsChanged, 0, 0);
    Dispatch(effSetProgram, 0, 2);
    Dispatch(effSetProgram, 0, 3); // out of range: not passed on
    void* data = nullptr;
    // Index 1 asks for a single program, hence "get preset" in the log.
    EXPECT_EQ(Dispatch(effGetChunk, 1, 0, &data), 4);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(Dispatch(effSetChunk, 0, 77, data), 77);
    VstEvents events{};
    events.numEvents = 0;
    EXPECT_EQ(Dispatch(effProcessEvents, 0, 0, &events), 1);
    // A null list is answered with 0 before processEvents is reached, so it leaves no log entry.
    EXPECT_EQ(Dispatch(effProcessEvents, 0, 0, nullptr), 0);
    const std::vector<std::string> expected = {"rate 48000", "block 256", "resume",      "suspend", "program 2",
                                               "get preset", "set chunk 77", "events 0"};
    EXPECT_EQ(recorder.calls, expected);

    char yes[] = "receiveVstEvents", no[] = "offline";
    EXPECT_EQ(Dispatch(effCanDo, 0, 0, yes), 1);
    EXPECT_EQ(Dispatch(effCanDo, 0, 0, no), 0);
    EXPECT_EQ(Dispatch(effGetVstVersion), 2400);
    // The effect never called isSynth, so its flag is clear.
    EXPECT_EQ(Dispatch(effGetPlugCategory), kPlugCategUnknown);
    EXPECT_EQ(Dispatch(effSetProcessPrecision, 0, kVstProcessPrecision32), 1);
    EXPECT_EQ(Dispatch(effSetProcessPrecision, 0, kVstProcessPrecision64), 0);
    EXPECT_EQ(Dispatch(effGetTailSize), 0);
    EXPECT_EQ(Dispatch(effGetParameterProperties, 0, 0, data), 0);
    // Matches no case in either switch and ends at the base class's default.
    EXPECT_EQ(Dispatch(12345), 0);

    // The record's other entries reach the same object.
    aeffect->setParameter(aeffect, 4, 0.5f);
    EXPECT_FLOAT_EQ(aeffect->getParameter(aeffect, 3), 0.3f);
    // Null channel pointers are harmless because the frame count is 0 and the override only logs.
    float* none[2] = {nullptr, nullptr};
    aeffect->processReplacing(aeffect, none, none, 0);
    aeffect->process(aeffect, none, none, 0);
    EXPECT_EQ(recorder.calls.back(), "process 0");
}

TEST_F(SRecordingFixture, EditorOpcodesAnswerZeroUntilAnEditorIsReported)
{
    // A recognizable non-null value, so that the clearing by effEditGetRect can be seen. It is
    // never dereferenced.
    ERect* rect = reinterpret_cast<ERect*>(0x1);
    EXPECT_EQ(Dispatch(effEditGetRect, 0, 0, &rect), 0);
    EXPECT_EQ(rect, nullptr);
    EXPECT_EQ(Dispatch(effEditOpen, 0, 0, &rect), 0);
    // With no place to write to, the dispatcher returns before clearing anything.
    EXPECT_EQ(Dispatch(effEditGetRect, 0, 0, nullptr), 0);

    // The inherited constructor does the registering; only getRect differs from the base, whose
    // version refuses.
    struct CEditor : AEffEditor
    {
        using AEffEditor::AEffEditor;
        bool getRect(ERect** r) override
        {
            *r = &m_rect;
            return true;
        }
        ERect m_rect{0, 0, 20, 30};
    };
    {
        // The inner block ends the editor's life while the effect still exists, which the editor's
        // destructor needs. rect points into the editor and must not be read after the block.
        CEditor editor(effect);
        EXPECT_TRUE(aeffect->flags & effFlagsHasEditor);
        EXPECT_EQ(Dispatch(effEditGetRect, 0, 0, &rect), 1);
        ASSERT_NE(rect, nullptr);
        // The fourth initializer of m_rect is right, so 30 is the width and 20 the height.
        EXPECT_EQ(rect->right, 30);
    }
    EXPECT_FALSE(aeffect->flags & effFlagsHasEditor);
    EXPECT_EQ(effect->getEditor(), nullptr);
}

TEST_F(SRecordingFixture, CloseDeletesTheEffectAndHostCallsGoOut)
{
    // Only the automation opcode is expected from this call, as setParameter itself does not
    // contact the host.
    effect->setParameterAutomated(2, 0.25f);
    EXPECT_EQ(effect->getMasterVersion(), 2400);
    effect->beginEdit(1);
    effect->endEdit(1);
    effect->getTimeInfo(0xffff);
    const std::vector<int> expected = {audioMasterAutomate, audioMasterVersion, audioMasterBeginEdit,
                                       audioMasterEndEdit, audioMasterGetTime};
    EXPECT_EQ(recorder.hostOpcodes, expected);
    // From here effect and aeffect both dangle, since the record is a member of the deleted
    // object. Only the recorder may still be read.
    EXPECT_EQ(Dispatch(effClose), 1);
    EXPECT_TRUE(recorder.destroyed);
}
