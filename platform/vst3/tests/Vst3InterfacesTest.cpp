// The records and identifiers hosts exchange with the plug-in, checked against the published
// layouts (x86-64, natural alignment) and identifier texts; and the base's own behaviour.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "platform/vst3/MemoryStream.h"
#include "platform/vst3/SingleComponentEffect.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{
// Spells an identifier as 32 uppercase hex digits by walking its bytes in storage order, so the
// text shows how the id lies in memory.
std::string Hex(const SInterfaceId& id)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (char c : id.bytes)
    {
        // High half first, then the low half: the byte 0xE8 gives index 14 and then 8, which
        // appends "E8".
        s += digits[(static_cast<unsigned char>(c) >> 4) & 15];
        s += digits[static_cast<unsigned char>(c) & 15];
    }
    return s;
}
}  // namespace

TEST(Vst3Interfaces, RecordLayouts)
{
    struct SCase
    {
        const char* name;
        // size holds either a sizeof or an offsetof, so whole records and single fields go through
        // the same comparison.
        size_t size, expected;
    };
    const SCase cases[] = {
        {"PFactoryInfo", sizeof(PFactoryInfo), 452},
        {"PClassInfo", sizeof(PClassInfo), 116},
        {"PClassInfo2", sizeof(PClassInfo2), 440},
        {"PClassInfoW", sizeof(PClassInfoW), 696},
        {"BusInfo", sizeof(BusInfo), 276},
        {"ParameterInfo", sizeof(ParameterInfo), 792},
        {"UnitInfo", sizeof(UnitInfo), 268},
        {"ProgramListInfo", sizeof(ProgramListInfo), 264},
        {"ProcessSetup", sizeof(ProcessSetup), 24},
        {"AudioBusBuffers", sizeof(AudioBusBuffers), 24},
        {"ProcessContext", sizeof(ProcessContext), 112},
        {"ProcessData", sizeof(ProcessData), 80},
        {"Event", sizeof(Event), 48},
        {"ParameterInfo.defaultNormalizedValue", offsetof(ParameterInfo, defaultNormalizedValue), 776},
        {"ProcessContext.tempo", offsetof(ProcessContext, tempo), 72},
        {"ProcessContext.timeSigNumerator", offsetof(ProcessContext, timeSigNumerator), 80},
        {"ProcessContext.samplesToNextClock", offsetof(ProcessContext, samplesToNextClock), 104},
        {"ProcessData.inputs", offsetof(ProcessData, inputs), 24},
        {"ProcessData.processContext", offsetof(ProcessData, processContext), 72},
        {"Event.type", offsetof(Event, type), 18},
        {"Event.noteOn", offsetof(Event, noteOn), 24},
        {"AudioBusBuffers.channelBuffers32", offsetof(AudioBusBuffers, channelBuffers32), 16},
    };
    // EXPECT rather than ASSERT, so one wrong entry does not hide those after it; the name tells
    // which one failed.
    for (const SCase& c : cases)
        EXPECT_EQ(c.size, c.expected) << c.name;
}

TEST(Vst3Interfaces, IdentifiersAreStoredMostSignificantByteFirst)
{
    // The leading fields here are zero and read the same in either byte order, so it is the
    // identifiers below that pin the order.
    EXPECT_EQ(Hex(FUnknown::iid), "0000000000000000C000000000000046");
    EXPECT_EQ(Hex(IComponent::iid), "E831FF31F2D54301928EBBEE25697802");
    EXPECT_EQ(Hex(IAudioProcessor::iid), "42043F99B7DA453CA569E79D9AAEC33D");
    EXPECT_EQ(Hex(IEditController::iid), "DCD7BBE37742448DA874AACC979C759E");
    EXPECT_EQ(Hex(IMidiMapping::iid), "DF0FF9F749B74669B63AB7327ADBF5E5");
    EXPECT_EQ(Hex(IPluginFactory3::iid), "4555A2ABC1234E579B12291036878931");
}

TEST(Vst3Interfaces, TextConversionsKeepLimitsAndSurrogates)
{
    String128 s;
    // The limit of 9 falls right after "velmora 3": seven letters, a space and a digit.
    CopyToString128(s, "velmora 3 with a long name", 9);
    EXPECT_EQ(String128ToUtf8(s), "velmora 3");
    // The literal is split before B because B is itself a hex digit and would be drawn into the
    // \x9E escape.
    CopyToString128(s, "A\xF0\x9D\x84\x9E" "B"); // a character outside the basic plane
    // The character is U+1D11E. Less 0x10000 that is 0xD11E, whose upper bits 0x34 give 0xD834 and
    // whose lower ten bits 0x11E give 0xDD1E.
    EXPECT_EQ(s[1], 0xD834);
    EXPECT_EQ(s[2], 0xDD1E);
    EXPECT_EQ(String128ToUtf8(s), "A\xF0\x9D\x84\x9E" "B");
    CopyToString128(s, "\xFF\xC0x"); // malformed bytes
    // One '?' stands for each malformed byte, and the valid x after them is kept.
    EXPECT_EQ(String128ToUtf8(s), "??x");
}

TEST(Vst3Interfaces, MemoryStreamReadsShortAtTheEnd)
{
    const char bytes[5] = {1, 2, 3, 4, 5};
    MemoryStream* stream = new MemoryStream(bytes, 5);
    char buffer[8] = {};
    // Starts at a value no successful read reports, so a read that leaves the count alone is
    // noticed.
    int32 got = -1;
    EXPECT_EQ(stream->read(buffer, 4, &got), kResultOk);
    EXPECT_EQ(got, 4);
    // Four bytes are asked for and one is left: this is still kResultOk, and just the count shows
    // the short read.
    EXPECT_EQ(stream->read(buffer, 4, &got), kResultOk);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(stream->read(buffer, -1, &got), kInvalidArgument);
    EXPECT_EQ(stream->release(), 0u);
}

TEST(Vst3Interfaces, BaseAnswersItsInterfacesAndRefusesASecondInitialize)
{
    SingleComponentEffect* effect = new SingleComponentEffect();
    void* obj = nullptr;
    EXPECT_EQ(effect->queryInterface(IMidiMapping::iid.bytes, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    ASSERT_EQ(effect->queryInterface(IAudioProcessor::iid.bytes, &obj), kResultOk);
    // The pointer must be that of the IAudioProcessor base within the object, which need not equal
    // the address of the object itself.
    EXPECT_EQ(obj, static_cast<IAudioProcessor*>(effect));
    // One reference from new and one added by the query; the release through the returned pointer
    // gives the second back.
    EXPECT_EQ(effect->getReferenceCount(), 2u);
    static_cast<IAudioProcessor*>(obj)->release();
    EXPECT_EQ(effect->initialize(nullptr), kResultOk);
    EXPECT_EQ(effect->initialize(nullptr), kResultFalse);
    EXPECT_EQ(effect->canProcessSampleSize(kSample64), kResultFalse);
    EXPECT_TRUE(effect->isTypeOf("EditController"));
    // The same name is refused once the second argument is false, so it matches just through the
    // wider lookup of the default.
    EXPECT_FALSE(effect->isTypeOf("EditController", false));
    EXPECT_EQ(effect->terminate(), kResultOk);
    EXPECT_EQ(static_cast<IComponent*>(effect)->release(), 0u);
}
