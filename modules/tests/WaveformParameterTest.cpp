// The waveform parameter of the initial preset's oscillator inside a synth instance of a
// running engine: the library's start-up lists, resolution of values by wave type, references
// read by name and hash, reference counts across preset changes, and stored forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dsp/DspTables.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/Hash.h"
#include "foundation/Stream.h"
#include "modules/oscillators/BasicOscillatorChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/SynthModuleCollection.h"
#include "samples/ResourceObject.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

namespace
{
namespace fs = std::filesystem;
using B = CBasicOscillatorChunkInstance;

// Checks how the oscillator's waveform parameter turns a stored value into a waveform of the
// shared library and how long it holds on to it. A value is first set or read as pending, which
// already resolves and references the waveform, and becomes current when applied. How it resolves
// depends on the wave type, so the tests set t1 before w1. The fixture starts the engine, adds one
// unpinned user waveform to the library and then builds the synth whose oscillator is examined.
// Reference counts, the list of missing resources and the count of embedded waveforms show what
// was kept, not found or deleted.
class WaveformParameterTest : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        enginetest::EngineFixture::SetUp();
        ASSERT_NE(nullptr, StartEngine(48000));
        BuildStaticTables();
        library = GetWaveTableManager();
        ASSERT_NE(nullptr, library);
        // One user waveform that nothing pins: a copy of a factory file under a name of its own.
        const fs::path folder = Root() / "userwaves";
        fs::create_directories(folder);
        fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "data/Resources/FactoryWaveforms/Default/Saw.vlwf",
                      folder / "Ramp.vlwf");
        ASSERT_EQ(1, library->AddWaveformFilesInFolder(folder.c_str(), "User\\Tests"));
        // The file just added stands at the end of the list, so its index is the count less one.
        // The index depends on how many factory files were loaded and can't be a constant.
        ramp = library->GetSingleCycleWaveformCount() - 1;
        synth = std::make_unique<CMidiSynthPlugin>(nullptr, 48000, 0);
        ASSERT_NE(nullptr, synth->GetRoot());
        CSynthModule* module = synth->GetRoot()->GetLayerNode(0)->GetModules()->FindModule("ob1");
        ASSERT_NE(nullptr, module);
        node = dynamic_cast<B*>(module->GetNode());
        ASSERT_NE(nullptr, node);
        w1 = static_cast<CWaveformParameter*>(node->GetParameter(B::kWaveform));
        t1 = node->GetParameter(B::kWaveType);
        // The tests switch t1 and expect w1 to resolve differently, which works only if w1 refers
        // to this very parameter.
        ASSERT_EQ(t1, w1->GetWaveTypeParameter());
    }
    void TearDown() override
    {
        // The synth goes before the base class takes down the engine it runs in.
        synth.reset();
        enginetest::EngineFixture::TearDown();
    }

    void SetWaveType(int type)
    {
        // Stepped values are stored as the step times 128, so type 6 becomes 768.
        t1->SetPendingValue(type << 7);
        t1->ApplyPendingValue();
    }
    int IndexOf(const char* text) const { return library->FindSingleCycleWaveformIndex(text, false); }
    const std::vector<std::string>& Missing() const { return synth->GetRoot()->GetMissingResources(); }

    CWaveTableManager* library = nullptr;
    std::unique_ptr<CMidiSynthPlugin> synth;
    B* node = nullptr;
    CWaveformParameter* w1 = nullptr;
    CParameter* t1 = nullptr;
    int ramp = -1;
};

TEST_F(WaveformParameterTest, StartUpListsTheFactoryShapesFirstThenTheFactoryFiles)
{
    const char* shapes[] = {"Sine", "Triangle", "Square", "Sawtooth", "Saw Down"};
    // These five positions are fixed, and the other tests rely on them when they use bare indexes
    // such as 0 for the sine or 2 for the square.
    for (int i = 0; i < 5; ++i)
    {
        CSingleCycleWaveform* w = library->GetSingleCycleWaveform(i);
        EXPECT_STREQ(shapes[i], w->GetName());
        EXPECT_STREQ("Factory\\Basic", w->GetFolder());
        EXPECT_TRUE(w->IsPinned());
        EXPECT_TRUE(w->IsLoaded());
    }
    const char* defaults[] = {"Factory\\Default\\Tri", "Factory\\Default\\Sqr", "Factory\\Default\\Saw"};
    // Types 1 to 3 have a factory file as their default shape, listed behind the five built-in
    // shapes and therefore at index 5 or later.
    for (int type = 1; type <= 3; ++type)
    {
        const int index = IndexOf(defaults[type - 1]);
        ASSERT_GE(index, 5) << defaults[type - 1];
        EXPECT_EQ(index, library->GetDefaultShapeIndex(type));
        EXPECT_TRUE(library->GetSingleCycleWaveform(index)->IsPinned());
        EXPECT_TRUE(library->GetSingleCycleWaveform(index)->IsLoaded());
    }
    // A folder read twice adds nothing.
    EXPECT_EQ(0, library->AddWaveformFilesInFolder((Root() / "userwaves").c_str(), "User\\Tests"));
}

TEST_F(WaveformParameterTest, ValuesResolveByWaveType)
{
    // Only type 6 uses the value as an index into the library, and there 100000 falls back to
    // index 0. Types 0 to 4 ignore it: type 0 with value 7 gives index 0, type 4 with value 0
    // gives index 3. A value of -1 is replaced by the ramp's index, which is known only at run
    // time.
    struct SCase
    {
        int type;
        int32_t value;
        int expected;  // -1: the ramp
    } cases[] = {
        {0, 7, 0}, {1, 0, library->GetDefaultShapeIndex(1)}, {2, 9, library->GetDefaultShapeIndex(2)},
        {3, 2, library->GetDefaultShapeIndex(3)}, {4, 0, 3}, {6, 2, 2}, {6, -1, -1}, {6, 100000, 0},
    };
    for (const SCase& c : cases)
    {
        SetWaveType(c.type);
        const int32_t value = c.value == -1 ? ramp : c.value;
        const int expected = c.expected == -1 ? ramp : c.expected;
        w1->SetPendingValue(value);
        w1->ApplyPendingValue();
        EXPECT_EQ(library->GetSingleCycleWaveform(expected), w1->GetResource()) << c.type << " " << c.value;
        // The value is rewritten to the index it resolved to, so value and resource agree even
        // where the stored number was ignored.
        EXPECT_EQ(expected, w1->GetValue()) << c.type << " " << c.value;
    }
    // First-generation presets (read mode 0) name the plain factory shapes for types 1 to 3.
    for (int type = 1; type <= 3; ++type)
    {
        SetWaveType(type);
        QVChunkDataParser parser;
        parser.SetInt64("w", 0);
        ASSERT_TRUE(w1->ReadFromParser(&parser, 61, 0, "w", false));
        w1->ApplyPendingValue();
        // Type 2 gives index 2 here, the built-in square, whereas the same type gave the default
        // factory file in the cases above.
        EXPECT_EQ(library->GetSingleCycleWaveform(type), w1->GetResource()) << type;
        EXPECT_EQ(type, w1->GetValue());
    }
    // Wave type 5 is a plain number and names no resource.
    SetWaveType(5);
    w1->SetPendingValue(3);
    w1->ApplyPendingValue();
    // Index 3 exists in the library, so the null resource comes from the wave type and not from a
    // failed lookup. The number itself is kept.
    EXPECT_EQ(nullptr, w1->GetResource());
    EXPECT_EQ(3, w1->GetValue());
}

TEST_F(WaveformParameterTest, ResourceIsReleasedWhenThePresetChanges)
{
    CSingleCycleWaveform* r = library->GetSingleCycleWaveform(ramp);
    // Nothing pins the ramp or uses it yet, so the counts that follow come from this parameter
    // alone.
    ASSERT_EQ(0, r->GetReferenceCount());
    SetWaveType(6);
    w1->SetPendingValue(ramp);
    // Setting the pending value is enough to take a reference and load the samples, before
    // anything is applied.
    EXPECT_EQ(r, w1->GetPendingResource());
    EXPECT_EQ(1, r->GetReferenceCount());
    EXPECT_TRUE(r->IsLoaded());
    w1->ApplyPendingValue();
    EXPECT_EQ(r, w1->GetResource());
    // The current and the pending half can both hold the waveform, so the count is remembered for
    // comparison and not tied to a number.
    const int held = r->GetReferenceCount();
    // Loading the same reference again holds no more than before.
    w1->SetPendingValue(ramp);
    w1->ApplyPendingValue();
    EXPECT_EQ(held, r->GetReferenceCount());
    // Another preset: both halves let go and the waveform unloads.
    w1->SetPendingValue(2);
    // The current half keeps the ramp until the new value is applied, so a pending change doesn't
    // pull the waveform away from what is in use.
    EXPECT_EQ(r, w1->GetResource());
    w1->ApplyPendingValue();
    EXPECT_EQ(0, r->GetReferenceCount());
    EXPECT_FALSE(r->IsLoaded());
    // Destroying the instance releases what it holds.
    w1->SetPendingValue(ramp);
    w1->ApplyPendingValue();
    EXPECT_GT(r->GetReferenceCount(), 0);
    // The waveform belongs to the library, so r stays valid after this. The pointers w1, t1 and
    // node lead into the destroyed synth and must not be used any more. TearDown resets the empty
    // pointer again, which does nothing.
    synth.reset();
    EXPECT_EQ(0, r->GetReferenceCount());
}

TEST_F(WaveformParameterTest, SetWaveformValueAppliesAtOnceAndOnlyOnChange)
{
    SetWaveType(6);
    ASSERT_TRUE(w1->SetWaveformValue(ramp));
    EXPECT_EQ(library->GetSingleCycleWaveform(ramp), w1->GetResource());
    // Current and pending change together here, without a separate apply.
    EXPECT_EQ(w1->GetResource(), w1->GetPendingResource());
    const int held = library->GetSingleCycleWaveform(ramp)->GetReferenceCount();
    EXPECT_FALSE(w1->SetWaveformValue(ramp));
    // Force makes an unchanged value count as a change. The waveform is then set once more, but
    // the reference count must come out as it was.
    w1->SetForce(true);
    EXPECT_TRUE(w1->SetWaveformValue(ramp));
    EXPECT_EQ(held, library->GetSingleCycleWaveform(ramp)->GetReferenceCount());
    w1->SetForce(false);

    // The editor's setters resolve as well; a locked parameter ignores them.
    ASSERT_TRUE(w1->SetValue(float(2) / w1->GetDefinition()->scale, false, false));
    EXPECT_EQ(2, w1->GetValue());
    EXPECT_EQ(library->GetSingleCycleWaveform(2), w1->GetResource());
    // A count of 0 shows that the pending half has let go of the ramp too, not just the current
    // one.
    EXPECT_EQ(0, library->GetSingleCycleWaveform(ramp)->GetReferenceCount());
    w1->SetLocked(true);
    EXPECT_FALSE(w1->SetValue(float(ramp) / w1->GetDefinition()->scale, false, true));
    EXPECT_FALSE(w1->SetNormalizedValue(0.0f, false));
    EXPECT_EQ(2, w1->GetValue());
    w1->SetLocked(false);
}

TEST_F(WaveformParameterTest, NamedReferencesResolveByNameThenHashElseFallBack)
{
    const uint64_t rampHash = library->GetSingleCycleWaveform(ramp)->GetContentHash();
    // The hash cases need a real hash, one that differs from the 0 stored with the second case.
    ASSERT_NE(0u, rampHash);
    struct SCase
    {
        const char* name;  // null: no name stored
        uint64_t hash;
        int expected;  // -1: the ramp
        bool missing;
    } cases[] = {
        {"User\\Tests\\Ramp", 12345, -1, false},     // by name, whatever the hash
        {"User/Tests/Ramp", 0, -1, false},           // separators converted
        {"User\\Renamed\\Ramp 2", rampHash, -1, false},  // renamed: by content hash
        {nullptr, rampHash, -1, false},
        {"User\\Nowhere\\Gone", 777, 0, true},
    };
    for (const SCase& c : cases)
    {
        // The list gathers entries over several reads, so it is emptied to let the count of 1
        // below stand for this case alone.
        synth->GetRoot()->ClearMissingResources();
        SetWaveType(6);
        QVChunkDataParser parser;
        // The hash is stored under the parameter's own path and the name under that path with
        // "name" appended. Leaving the name out makes the lookup depend on the hash.
        parser.SetInt64("x.w1", int64_t(c.hash));
        if (c.name)
            parser.SetString("x.w1name", c.name);
        EXPECT_TRUE(w1->ReadFromParser(&parser, 71, 2, "x.w1", false));
        w1->ApplyPendingValue();
        // A failed lookup also sets the wave type's pending value back, so t1 has to be applied
        // before its fallback to 0 can be seen.
        t1->ApplyPendingValue();
        const int expected = c.expected == -1 ? ramp : c.expected;
        EXPECT_EQ(expected, w1->GetValue()) << (c.name ? c.name : "(no name)");
        EXPECT_EQ(library->GetSingleCycleWaveform(expected), w1->GetResource());
        if (c.missing)
        {
            ASSERT_EQ(1u, Missing().size());
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means that the message begins with this text.
            EXPECT_EQ(0, Missing()[0].rfind("Missing waveform for ", 0)) << Missing()[0];
            EXPECT_NE(std::string::npos, Missing()[0].find(" : User\\Nowhere\\Gone")) << Missing()[0];
            EXPECT_EQ(0, t1->GetIntValue()) << "the wave type falls back as well";
        }
        else
            EXPECT_TRUE(Missing().empty());
    }
    // No reference stored at all: index 0, and the read says so.
    QVChunkDataParser empty;
    // A missing entry differs from an unknown reference: the read returns false here, while it
    // returned true for the name and hash that could not be found.
    EXPECT_FALSE(w1->ReadFromParser(&empty, 71, 2, "x.w1", false));
    EXPECT_EQ(0, w1->GetPendingValue());
}

TEST_F(WaveformParameterTest, NamedFormStoresTypeHashAndNameButNoNameForPinnedShapes)
{
    SetWaveType(6);
    w1->SetWaveformValue(ramp);
    QVChunkDataParser parser;
    ASSERT_TRUE(w1->WriteToParser(&parser, "k", true));
    int16_t type = 0;
    int64_t hash = 0;
    char name[256] = {};
    // The named form spreads over three keys with a common prefix: "ktype" for the wave type as a
    // plain 6, "k" for the hash and "kname" for the folder and name.
    ASSERT_TRUE(parser.GetShort("ktype", &type));
    EXPECT_EQ(6, type);
    ASSERT_TRUE(parser.GetInt64("k", &hash));
    EXPECT_EQ(library->GetSingleCycleWaveform(ramp)->GetContentHash(), uint64_t(hash));
    ASSERT_TRUE(parser.GetString("kname", name, sizeof(name)));
    EXPECT_STREQ("User\\Tests\\Ramp", name);

    w1->SetWaveformValue(library->GetDefaultShapeIndex(3));
    QVChunkDataParser pinned;
    ASSERT_TRUE(w1->WriteToParser(&pinned, "k", true));
    EXPECT_TRUE(pinned.GetInt64("k", &hash));
    // A pinned shape is stored by its hash alone.
    EXPECT_FALSE(pinned.GetString("kname", name, sizeof(name)));
}

TEST_F(WaveformParameterTest, BinaryFormRoundTripsAndUnknownReferencesFallBack)
{
    SetWaveType(6);
    w1->SetWaveformValue(ramp);
    CMyMemoryStream stream(256);
    CMyStreamWriter writer(&stream);
    ASSERT_TRUE(w1->WriteToStream(&writer));
    const std::vector<uint8_t> first(stream.GetData(), stream.GetData() + stream.GetSize());

    // Moves the parameter off the ramp, so that finding it there again can only be the work of the
    // read.
    w1->SetWaveformValue(2);
    CMyMemoryStream in(first.data(), int32_t(first.size()));
    CMyStreamReader reader(&in, 0);
    ASSERT_TRUE(w1->ReadFromStream(&reader, 71));
    w1->ApplyPendingValue();
    EXPECT_EQ(ramp, w1->GetValue());
    EXPECT_TRUE(Missing().empty());
    CMyMemoryStream again(256);
    CMyStreamWriter againWriter(&again);
    ASSERT_TRUE(w1->WriteToStream(&againWriter));
    EXPECT_EQ(first, std::vector<uint8_t>(again.GetData(), again.GetData() + again.GetSize()));

    // The same reference with a name and hash the library does not know.
    CMyMemoryStream unknown(256);
    CMyStreamWriter unknownWriter(&unknown);
    // Builds a named reference by hand: a 16-bit 1, the wave type, the 64-bit hash and the name as
    // a Pascal string. The reader must take it as well formed and fail only at the lookup.
    unknownWriter.WriteInt16(1);
    unknownWriter.WriteInt16(6);
    unknownWriter.WriteInt64(999);
    unknownWriter.WritePascalString("User\\Gone\\Wave");
    CMyMemoryStream unknownIn(unknown.GetData(), unknown.GetSize());
    CMyStreamReader unknownReader(&unknownIn, 0);
    ASSERT_TRUE(w1->ReadFromStream(&unknownReader, 71));
    w1->ApplyPendingValue();
    EXPECT_EQ(0, w1->GetValue());
    // The list was empty after the round trip, so the single entry comes from this read.
    ASSERT_EQ(1u, Missing().size());
    EXPECT_NE(std::string::npos, Missing()[0].find(" : User\\Gone\\Wave")) << Missing()[0];

    // Cut or oversized references are refused, never read past their end.
    for (size_t cut = 0; cut < first.size(); ++cut)
    {
        CMyMemoryStream part(first.data(), int32_t(cut));
        CMyStreamReader partReader(&part, 0);
        w1->ReadFromStream(&partReader, 71);
    }
    CMyMemoryStream huge(64);
    CMyStreamWriter hugeWriter(&huge);
    hugeWriter.WriteInt16(0);
    hugeWriter.WriteInt16(6);
    // After a leading 0 and the wave type comes a 32-bit length, here 2147483647, while the stream
    // ends right behind it. The length must be checked against what is left before it is used.
    hugeWriter.WriteInt32(0x7FFFFFFF);
    CMyMemoryStream hugeIn(huge.GetData(), huge.GetSize());
    CMyStreamReader hugeReader(&hugeIn, 0);
    EXPECT_FALSE(w1->ReadFromStream(&hugeReader, 71));
}

TEST_F(WaveformParameterTest, PresetSavesReloadsAndSavesToTheSameBytes)
{
    SetWaveType(6);
    w1->SetWaveformValue(ramp);
    void* data = nullptr;
    int size = 0;
    ASSERT_TRUE(synth->GetStateChunk(&data, &size));
    // Copies the state out, because the same pointer is reused below for the other instance's
    // state.
    const std::vector<uint8_t> first(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);

    CMidiSynthPlugin other(nullptr, 48000, 0);
    ASSERT_EQ(0, other.LoadPresetFromHostChunk(first.data(), size));
    auto* theirs = static_cast<CWaveformParameter*>(
        other.GetRoot()->GetLayerNode(0)->GetModules()->FindModule("ob1")->GetNode()->GetParameter(B::kWaveform));
    // Both instances resolve against one library, so the reloaded parameter must hold the very
    // same object and not an equal copy.
    EXPECT_EQ(library->GetSingleCycleWaveform(ramp), theirs->GetResource());
    EXPECT_EQ(ramp, theirs->GetValue());
    ASSERT_TRUE(other.GetStateChunk(&data, &size));
    EXPECT_EQ(first, std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size));
}

TEST_F(WaveformParameterTest, EmbeddedWaveformsNothingHoldsAreDeletedAfterTheNextLoad)
{
    CMidiSynthPlugin fresh(nullptr, 48000, 0);
    void* data = nullptr;
    int size = 0;
    ASSERT_TRUE(fresh.GetStateChunk(&data, &size));
    // The state of an untouched instance serves later as the preset without an embedded waveform.
    const std::vector<uint8_t> plain(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);

    // A waveform only the preset holds: it is saved as its bytes.
    std::vector<float> samples(2048);
    // Three sine periods at half amplitude across the 2048 samples of one waveform.
    for (int i = 0; i < 2048; ++i)
        samples[size_t(i)] = static_cast<float>(0.5 * std::sin(6.283185307179586 * 3 * i / 2048));
    auto* own = new CSingleCycleWaveform(library, samples.data());
    ASSERT_FALSE(own->IsStoredInLibrary());
    SetWaveType(6);
    w1->SetResource(own, true);
    ASSERT_TRUE(synth->GetStateChunk(&data, &size));
    const std::vector<uint8_t> embedding(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    // The parameter must let go of the waveform before it is deleted, or it would be left holding
    // a dead pointer.
    w1->SetResource(library->GetSingleCycleWaveform(ramp), true);
    delete own;
    // The count is shared by the instances, so what follows is measured against this starting
    // point.
    const int32_t kept = CWaveformParameter::GetEmbeddedResourceCount();

    auto held = [](CMidiSynthPlugin& instance) {
        return static_cast<CWaveformParameter*>(
                   instance.GetRoot()->GetLayerNode(0)->GetModules()->FindModule("ob1")->GetNode()->GetParameter(
                       B::kWaveform))
            ->GetResource();
    };
    auto other = std::make_unique<CMidiSynthPlugin>(nullptr, 48000, 0);
    ASSERT_EQ(0, other->LoadPresetFromHostChunk(embedding.data(), int(embedding.size())));
    CResourceObject* rebuilt = held(*other);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_FALSE(rebuilt->IsStoredInLibrary());
    EXPECT_EQ(kept + 1, CWaveformParameter::GetEmbeddedResourceCount());
    // Loading it again reads a second copy while the first is still held; the load's end
    // deletes the first, which nothing holds any more.
    ASSERT_EQ(0, other->LoadPresetFromHostChunk(embedding.data(), int(embedding.size())));
    // The first copy has been deleted by now, so the pointer has to be fetched again.
    rebuilt = held(*other);
    EXPECT_EQ(kept + 1, CWaveformParameter::GetEmbeddedResourceCount());
    // Another preset: the load's end deletes the one nothing holds any more.
    ASSERT_EQ(0, other->LoadPresetFromHostChunk(plain.data(), int(plain.size())));
    // Only the addresses are compared, since the object behind the old pointer is already gone.
    EXPECT_NE(rebuilt, held(*other));
    EXPECT_EQ(kept, CWaveformParameter::GetEmbeddedResourceCount());
    // So does an instance that goes while holding one; another instance's stays.
    ASSERT_EQ(0, other->LoadPresetFromHostChunk(embedding.data(), int(embedding.size())));
    ASSERT_EQ(0, fresh.LoadPresetFromHostChunk(embedding.data(), int(embedding.size())));
    // Each instance rebuilds a waveform of its own from the same bytes, which makes two more than
    // at the start.
    EXPECT_NE(held(fresh), held(*other));
    EXPECT_EQ(kept + 2, CWaveformParameter::GetEmbeddedResourceCount());
    other.reset();
    EXPECT_EQ(kept + 1, CWaveformParameter::GetEmbeddedResourceCount());
    // Destroying the other instance removed only its own copy, and the one held here is still
    // referenced.
    EXPECT_GT(held(fresh)->GetReferenceCount(), 0);
    ASSERT_EQ(0, fresh.LoadPresetFromHostChunk(plain.data(), int(plain.size())));
    EXPECT_EQ(kept, CWaveformParameter::GetEmbeddedResourceCount());
    auto last = std::make_unique<CMidiSynthPlugin>(nullptr, 48000, 0);
    ASSERT_EQ(0, last->LoadPresetFromHostChunk(embedding.data(), int(embedding.size())));
    EXPECT_EQ(kept + 1, CWaveformParameter::GetEmbeddedResourceCount());
    // This instance is destroyed without loading another preset first, so its destruction alone
    // must bring the count back.
    last.reset();
    EXPECT_EQ(kept, CWaveformParameter::GetEmbeddedResourceCount());
}
} // namespace
