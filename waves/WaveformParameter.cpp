#include "waves/WaveformParameter.h"

#include "dsp/ParameterScale.h"
#include "foundation/Archive.h"
#include "foundation/Files.h"
#include "foundation/Numeric.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/SynthServices.h"
#include "samples/ResourceObject.h"
#include "samples/SfzFile.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/Waveform.h"
#include "waves/WaveTableManager.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace
{
// Wave types of the wave-type parameter.
constexpr int kWaveValue = 5;
constexpr int kWaveSingleCycle = 6;
constexpr int kWaveSfz = 7;
constexpr int kWaveWavetable = 8;
constexpr int kWaveSample = 9;

// Longest embedded resource accepted from a preset.
constexpr int32_t kMaxEmbeddedBytes = 64 * 1024 * 1024;

// The serial of the library that owns a resource, 0 for one the caller owns.
uint64_t OwnerSerial(CResourceObject* r)
{
    CWaveTableManager* library = GetWaveTableManager();
    return r && library && r->GetManager() == library ? library->GetSerial() : 0;
}

void Hold(CResourceObject* r, bool counted)
{
    if (r && counted)
        r->AddReference();
}

// A library resource is released only while its library lives: instances may outlive the
// engine, whose library deletes its resources.
void Drop(CResourceObject* r, bool counted, uint64_t serial)
{
    if (!r || !counted)
        return;
    CWaveTableManager* library = GetWaveTableManager();
    if (serial != 0 && (!library || library->GetSerial() != serial))
        return;
    r->Release();
}

// The new resource is held before the old one is dropped, so replacing a resource by itself
// never lets its count reach zero in between.
void ReplaceHeld(CResourceObject*& slot, bool& slotCounted, uint64_t& slotSerial,
                 CResourceObject* resource, bool counted)
{
    CResourceObject* old = slot;
    const bool oldCounted = slotCounted;
    const uint64_t oldSerial = slotSerial;
    Hold(resource, counted);
    slot = resource;
    slotCounted = counted && resource;
    slotSerial = OwnerSerial(resource);
    Drop(old, oldCounted, oldSerial);
}

// Resources rebuilt from a preset's bytes are listed in no library list. The parameters that
// hold them share them through the reference count (node copies take a reference of their
// own), so none of them may delete one. A resource no parameter holds any more is unloaded by
// its last release and kept here: an oscillator of the old tree may still hold its pointer, and
// an unloaded resource plays silence instead of freed memory. Reading the same bytes again
// takes a kept unused resource back instead of building another one, so reloading a preset
// does not pile up copies.
struct SEmbedded
{
    CResourceObject* resource;
    uint64_t bytesHash;
    uint64_t librarySerial;
};

std::mutex& EmbeddedLock()
{
    static std::mutex lock;
    return lock;
}

// Never destroyed, so kept resources stay valid while anything can still read them; it lives in
// static storage rather than on the heap, and gives its capacity back once empty, so an unloaded
// plug-in leaves no block behind.
std::vector<SEmbedded>& EmbeddedList()
{
    alignas(std::vector<SEmbedded>) static unsigned char storage[sizeof(std::vector<SEmbedded>)];
    static auto* list = new (storage) std::vector<SEmbedded>();
    return *list;
}

uint64_t HashBytes(const uint8_t* bytes, int32_t length)
{
    uint64_t h = 1469598103934665603ull;
    for (int32_t i = 0; i < length; ++i)
        h = (h ^ bytes[i]) * 1099511628211ull;
    return h ^ uint64_t(length);
}

// The file form of a resource as a preset embeds it (empty when it has none).
std::vector<uint8_t> FileForm(CResourceObject* r)
{
    CMyMemoryStream stream(4096);
    if (r)
        r->WriteToStream(&stream);
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
}

int32_t KindOfStoredType(int t)
{
    switch (t)
    {
    case 6: return kResourceSingleCycleWaveform;
    case 7: return kResourceSfzFile;
    case 8: return kResourceWavetable;
    default: return -1;
    }
}

bool StartsWith(const uint8_t* bytes, int32_t length, const char* a, const char* b)
{
    return length >= 12 && std::memcmp(bytes, a, 4) == 0 && std::memcmp(bytes + 8, b, 4) == 0;
}

// An unused kept resource of this kind whose file form is these very bytes; null when none.
CResourceObject* FindKeptEmbedded(CWaveTableManager* library, int32_t kind, const uint8_t* bytes, int32_t length,
                                  uint64_t hash)
{
    for (const SEmbedded& e : EmbeddedList())
    {
        CResourceObject* r = e.resource;
        if (e.bytesHash != hash || e.librarySerial != library->GetSerial() || r->GetKind() != kind ||
            r->GetReferenceCount() != 0)
            continue;
        // An editor may have changed it since it was read: only the same bytes count.
        const std::vector<uint8_t> now = FileForm(r);
        if (int32_t(now.size()) == length && (length == 0 || std::memcmp(now.data(), bytes, size_t(length)) == 0))
            return r;
    }
    return nullptr;
}

// A new unsaved resource of stored type t read from the bytes; null when the bytes hold none.
CResourceObject* BuildEmbedded(CWaveTableManager* library, int t, const uint8_t* bytes, int32_t length,
                               int32_t presetVersion)
{
    if (!library || length <= 0)
        return nullptr;
    CMyMemoryStream stream(bytes, length);
    switch (t)
    {
    case 6:
    {
        // A waveform file's RIFF form; anything else would read as the default waveform.
        if (!StartsWith(bytes, length, "RIFF", "WFRM"))
            return nullptr;
        auto* w = new CSingleCycleWaveform(library, static_cast<CSingleCycleWaveform*>(nullptr));
        w->ReadFromStream(&stream);
        return w;
    }
    case 7:
    {
        auto* map = new CSfzFile(library, static_cast<CSfzFile*>(nullptr), false);
        map->ReadFromStream(&stream);
        return map;
    }
    case 8:
    {
        if (!StartsWith(bytes, length, "RIFF", "WTBL"))
            return nullptr;
        auto* table = new CVelmoraWavetable(library, static_cast<CVelmoraWavetable*>(nullptr));
        table->SetVersion(presetVersion);
        // The reader puts every chain it takes back in order; bytes that held none give nothing.
        table->ReadFromStream(&stream);
        if (table->GetProcessorCount() == 0)
        {
            delete table;
            return nullptr;
        }
        return table;
    }
    default: return nullptr;
    }
}

// True when a region or group of the map plays the library's placeholder for a missing sample.
bool PlaysPlaceholder(CSfzFile* map, CWaveTableManager* library)
{
    CSampleData* placeholder = library ? library->GetSfzPlaceholderSample() : nullptr;
    if (!map || !placeholder)
        return false;
    for (int32_t g = 0; g < map->GetGroupCount(); ++g)
    {
        CSfzGroup* group = map->GetGroup(g);
        if (!group)
            continue;
        if (group->GetSampleData() == placeholder)
            return true;
        for (int32_t i = 0; i < group->GetRegionCount(); ++i)
            if (CSfzRegion* region = group->GetRegion(i); region && region->GetSampleData() == placeholder)
                return true;
    }
    return false;
}

void KeyWith(char* out, int size, const char* key, const char* suffix)
{
    StrCopy(out, key, size - 1);
    StrAppend(out, suffix, size - 1);
}

bool SaveFilesWithPreset()
{
    const ISynthServices* services = GetSynthServices();
    return services && services->GetGlobalSetting(kSettingSaveFilesWithPreset) != 0;
}
}  // namespace

CWaveformParameter::~CWaveformParameter()
{
    Drop(m_resource, m_resourceCounted, m_resourceSerial);
    Drop(m_pendingResource, m_pendingCounted, m_pendingSerial);
}

uint32_t CWaveformParameter::Bind(CChunkInstance* node, int position, CParameter* waveType)
{
    const uint32_t hash = CParameter::Bind(node, position);
    m_waveType = waveType;
    switch (node ? node->GetChunkType() : 0)
    {
    case CT_BASIC_OSCILLATOR: m_oscillatorKind = 0; break;
    case CT_ADDITIVE_OSCILLATOR: m_oscillatorKind = 1; break;
    case CT_WAVETABLE_OSCILLATOR: m_oscillatorKind = 2; break;
    case CT_VECTOR_OSCILLATOR: m_oscillatorKind = 3; break;
    case CT_VA_OSCILLATOR: m_oscillatorKind = 4; break;
    default: break;
    }
    return hash;
}

uint32_t CWaveformParameter::BindLegacy(CChunkInstance* node, int position, CParameter* waveType,
                                        CParameter* secondReference)
{
    const uint32_t hash = CParameter::Bind(node, position);
    m_waveType = waveType;
    m_secondReference = secondReference;
    return hash;
}

int CWaveformParameter::GetWaveType() const
{
    if (m_waveType)
        return m_waveType->GetPendingValue() >> kParameterStepShift;
    return m_owner && m_owner->GetChunkType() == CT_WAVETABLE_OSCILLATOR ? kWaveWavetable : kWaveSingleCycle;
}

int32_t CWaveformParameter::RootVersion() const
{
    auto* root = m_owner ? dynamic_cast<CMasterChunkInstance*>(m_owner->GetTopmost()) : nullptr;
    return root ? root->GetPresetVersion() : kCurrentPresetVersion;
}

CResourceObject* CWaveformParameter::ResolveValue(int waveType, int32_t value, bool wavetableOscillator,
                                                  int32_t* index, bool earlierMode)
{
    CWaveTableManager* library = GetWaveTableManager();
    if (!library)
        return nullptr;
    auto singleCycle = [&](int32_t i) -> CResourceObject* {
        if (library->GetSingleCycleWaveformCount() == 0)
            return nullptr;
        if (i < 0 || i >= library->GetSingleCycleWaveformCount())
            i = 0;
        if (index && !wavetableOscillator)
            *index = i;
        return library->GetSingleCycleWaveform(i);
    };
    switch (waveType)
    {
    case 0: return singleCycle(wavetableOscillator ? value : 0);
    case 1:
    case 2:
    case 3:
        if (wavetableOscillator)
            return singleCycle(value);
        // First-generation presets name the plain factory shapes.
        if (earlierMode)
        {
            static const char* const kBasicNames[3] = {"Basic\\Triangle", "Basic\\Square", "Basic\\Sawtooth"};
            return singleCycle(library->FindSingleCycleWaveformIndex(kBasicNames[waveType - 1], true));
        }
        return singleCycle(library->GetDefaultShapeIndex(waveType));
    case 4: return singleCycle(wavetableOscillator ? value : 3);
    case kWaveSingleCycle: return singleCycle(value);
    case kWaveSfz: return library->GetSfzFileCount() > 0 ? library->GetSfzFile(value) : nullptr;
    case kWaveWavetable: return library->GetWavetableCount() > 0 ? library->GetWavetable(value) : nullptr;
    default: return nullptr;
    }
}

void CWaveformParameter::SetApplied(CResourceObject* resource, bool counted)
{
    ReplaceHeld(m_resource, m_resourceCounted, m_resourceSerial, resource, counted);
}

void CWaveformParameter::SetPendingResource(CResourceObject* resource, bool countReferences)
{
    if (resource == m_pendingResource && (countReferences == m_pendingCounted || !resource))
        return;
    ReplaceHeld(m_pendingResource, m_pendingCounted, m_pendingSerial, resource, countReferences);
}

void CWaveformParameter::SetResource(CResourceObject* resource, bool countReferences)
{
    if (resource == m_resource && resource == m_pendingResource)
        return;
    SetPendingResource(resource, countReferences);
    SetApplied(resource, countReferences);
}

void CWaveformParameter::Reset(bool apply)
{
    const int32_t value = GetDefaultValue();
    int32_t index = value;
    // The default names its resource whatever kind of oscillator holds it.
    CResourceObject* r = ResolveValue(GetWaveType(), value, false, &index);
    m_pendingValue = value;
    m_pendingVersion = RootVersion();
    SetPendingResource(r, true);
    if (apply)
        ApplyPendingValue();
}

void CWaveformParameter::SetPendingValue(int32_t value) { SetPendingValue(value, RootVersion()); }

void CWaveformParameter::SetPendingValue(int32_t value, int32_t version)
{
    if (m_locked)
        return;
    CResourceObject* r = nullptr;
    int32_t index = value;
    CWaveTableManager* library = GetWaveTableManager();
    if (m_secondGeneration && m_frameSuffix > 0)
        r = library && library->GetWavetableCount() > 0 ? library->GetWavetable(value) : nullptr;
    else
    {
        const int kind = m_secondReference ? (m_secondReference->GetPendingValue() >> kParameterStepShift) : m_oscillatorKind;
        r = ResolveValue(GetWaveType(), value, kind == 2, &index, m_earlierMode);
    }
    m_pendingVersion = version;
    SetPendingResource(r, true);
    m_pendingValue = index;
}

void CWaveformParameter::ApplyPendingValue()
{
    if (m_locked)
        return;
    m_version = m_pendingVersion;
    if (m_pendingValue != -1)
        m_value = m_pendingValue;
    if (m_pendingResource != m_resource || m_pendingCounted != m_resourceCounted)
        SetApplied(m_pendingResource, m_pendingCounted);
}

bool CWaveformParameter::SetWaveformValue(int32_t value)
{
    if (m_locked || (value == m_value && !m_force))
        return false;
    const bool wavetable = m_secondReference && (m_secondReference->GetPendingValue() >> kParameterStepShift) == 2;
    int32_t index = value;
    CResourceObject* r = ResolveValue(GetWaveType(), value, wavetable, &index);
    m_version = m_pendingVersion = RootVersion();
    SetPendingResource(r, true);
    SetApplied(r, true);
    m_value = m_pendingValue = index;
    return true;
}

bool CWaveformParameter::SetValue(float x, bool notify, bool force)
{
    if (m_locked)
        return false;
    const float old = GetScaledValue();
    const bool keep = m_force;
    m_force = m_force || force;
    const bool changed = SetWaveformValue(ToInternal(x));
    m_force = keep;
    if (changed && m_owner)
        m_owner->OnParameterChanged(m_index, old, GetScaledValue(), notify);
    return changed;
}

bool CWaveformParameter::SetNormalizedValue(float x, bool notify)
{
    if (m_locked)
        return false;
    const int32_t value = TruncToInt(double(x) * Scale() + 0.5);
    if (value == m_value && !m_force)
        return false;
    const float old = GetScaledValue();
    const bool keep = m_force;
    m_force = true;
    SetWaveformValue(value);
    m_force = keep;
    if (m_owner)
        m_owner->OnParameterChanged(m_index, old, GetScaledValue(), notify);
    return true;
}

void CWaveformParameter::AddMissing(const char* prefix, const char* name)
{
    char path[32] = {};
    if (m_owner)
        GetFullName(path, nullptr, 31, ':', true);
    char text[256];
    StrCopy(text, prefix, 255);
    StrAppend(text, path, 255);
    if (name && *name)
    {
        StrAppend(text, " : ", 255);
        StrAppend(text, name, 255);
    }
    if (auto* root = m_owner ? dynamic_cast<CMasterChunkInstance*>(m_owner->GetTopmost()) : nullptr)
        root->AddMissingResource(text);
}

int32_t CWaveformParameter::ResolveSingleCycleReference(const char* name, bool haveName, uint64_t hash)
{
    CWaveTableManager* library = GetWaveTableManager();
    int32_t r = -1;
    if (library)
    {
        if (haveName && *name)
            r = library->FindSingleCycleWaveformByName(name);
        if (r < 0)
            r = library->FindSingleCycleWaveformIndexByKey(hash, false);
    }
    if (r < 0)
    {
        r = 0;
        if (m_waveType)
            m_waveType->SetPendingValue(0);
        AddMissing("Missing waveform for ", haveName ? name : nullptr);
    }
    return r;
}

bool CWaveformParameter::ReadFromParser(QVChunkDataParser* codec, int version, int mode, const char* name,
                                        bool useDefault)
{
    if (!codec || !name)
        return false;
    // A parameter the preset does not store keeps what it has.
    if (!useDefault && !(m_definition && m_definition->persist))
    {
        m_pendingValue = m_value;
        m_pendingVersion = m_version;
        SetPendingResource(m_resource, m_resourceCounted);
        return false;
    }
    m_earlierMode = mode == 0;
    m_secondGeneration = mode == 1;
    m_frameSuffix = -1;
    const int32_t rootVersion = RootVersion();
    int64_t stored = 0;
    if (!codec->GetInt64(name, &stored))
    {
        SetPendingValue(0, rootVersion);
        m_earlierMode = m_secondGeneration = false;
        return false;
    }
    const uint64_t hash = uint64_t(stored);
    const int o = mode == 1 && m_secondReference ? (m_secondReference->GetPendingValue() >> kParameterStepShift) : 0;
    int w = kWaveSingleCycle;
    if (m_waveType && (mode == 0 || (m_secondReference && o != 2)))
        w = m_waveType->GetPendingValue() >> kParameterStepShift;
    char text[256] = {};
    bool haveName = false;
    if (w == kWaveSingleCycle || w == kWaveSfz || w == kWaveWavetable)
    {
        char key[128];
        KeyWith(key, sizeof(key), name, "name");
        haveName = codec->GetString(key, text, sizeof(text));
        if (haveName)
            ConvertPathSeparators(text, false);
    }
    // A resource the library does not hold is written as key 0 with its bytes beside it; it
    // comes back from them instead of being reported missing.
    if (stored == 0 && !haveName)
    {
        char key[128];
        KeyWith(key, sizeof(key), name, "data");
        const uint8_t* data = nullptr;
        int length = 0;
        if (codec->GetBlob(key, &data, &length) && data && length > 0 && length <= kMaxEmbeddedBytes)
        {
            int16_t storedType = 0;
            KeyWith(key, sizeof(key), name, "type");
            const int t = codec->GetShort(key, &storedType) && storedType >= kWaveSingleCycle &&
                                  storedType <= kWaveWavetable
                              ? storedType
                              : w;
            if (AcquireEmbedded(t, data, length))
            {
                m_earlierMode = m_secondGeneration = false;
                return true;
            }
        }
    }
    CWaveTableManager* library = GetWaveTableManager();
    int32_t r = 0;
    switch (w)
    {
    case kWaveValue: r = mode == 1 ? 0 : int32_t(stored); break;
    case kWaveSfz:
        r = -1;
        if (library && haveName && *text)
            r = library->FindSfzFileByName(text);
        if (r < 0 && library)
            r = library->FindSfzFileIndex(stored, false);
        if (r < 0)
        {
            r = 0;
            if (m_waveType)
                m_waveType->SetPendingValue(0);
            AddMissing("Missing sample definition for ", haveName ? text : nullptr);
        }
        break;
    case kWaveWavetable:
        r = -1;
        if (library && haveName && *text)
            r = library->FindWavetableByName(text);
        if (r < 0 && library)
            r = mode == 0 && version <= 59 ? library->FindWavetableIndexBySourceKey(hash, false)
                                           : library->FindWavetableIndexByKey(hash, false);
        if (r < 0)
        {
            r = 0;
            AddMissing("Missing wavetable for ", haveName ? text : nullptr);
        }
        break;
    case kWaveSingleCycle: r = ResolveSingleCycleReference(text, haveName, hash); break;
    default: r = int32_t(stored); break;
    }
    SetPendingValue(r, rootVersion);
    m_earlierMode = m_secondGeneration = false;
    return true;
}

bool CWaveformParameter::WriteToParser(QVChunkDataParser* codec, const char* name, bool force)
{
    if (!codec || !name || (!force && !IsPersistent()))
        return false;
    int t = m_resource ? m_resource->GetWaveformParameterType() : -1;
    if (m_waveType)
        t = m_waveType->GetValue() >> kParameterStepShift;
    char key[128];
    if (t >= kWaveSingleCycle && t <= kWaveSample)
    {
        KeyWith(key, sizeof(key), name, "type");
        codec->SetShort(key, int16_t(t));
        if (m_resource && m_resource->IsStoredInLibrary())
        {
            codec->SetInt64(name, int64_t(m_resource->GetContentHash()));
            if (!m_resource->IsPinned())
            {
                char text[256];
                CResourceObject::MakeFolderAndName(m_resource->GetFolder(), m_resource->GetName(), text);
                KeyWith(key, sizeof(key), name, "name");
                codec->SetString(key, text);
            }
        }
        else
        {
            codec->SetInt64(name, 0);
            if (m_resource)
            {
                // The node's own blob may be under construction in the shared stream.
                CMyMemoryStream stream(4096);
                m_resource->WriteToStream(&stream);
                KeyWith(key, sizeof(key), name, "data");
                codec->SetBlob(key, stream.GetData(), stream.GetSize());
            }
        }
    }
    else if (t == kWaveValue)
        codec->SetInt64(name, int64_t(m_value));
    return true;
}

bool CWaveformParameter::WriteToStream(CMyStreamWriter* writer)
{
    // Like every kind, a parameter the node does not persist takes no room in its blob.
    if (!writer || !IsPersistent())
        return false;
    const bool embed = SaveFilesWithPreset();
    const bool stored = m_resource && m_resource->IsStoredInLibrary();
    int t = m_resource ? m_resource->GetWaveformParameterType() : -1;
    if (m_waveType)
        t = m_waveType->GetValue() >> kParameterStepShift;
    // The flag only means something for the types that name a resource; the others store 0 so
    // a preset saves alike whether or not the library was up when it was written.
    const bool named = t >= kWaveSingleCycle && t <= kWaveSample;
    writer->WriteInt16(int16_t(named && stored && !embed ? 1 : 0));
    writer->WriteInt16(int16_t(t));
    if (t >= kWaveSingleCycle && t <= kWaveSample)
    {
        if (!stored || embed)
        {
            // The node's blob is being built in the shared stream: embed through a stream of our own.
            CMyMemoryStream bytes(4096);
            if (m_resource)
                m_resource->WriteToStream(&bytes);
            int32_t length = bytes.GetSize();
            writer->WriteInt32(length + (length & 1));
            if (length > 0)
                writer->Write(bytes.GetData(), length);
            if (length & 1)
            {
                const uint8_t zero = 0;
                writer->Write(&zero, 1);
            }
        }
        else
        {
            writer->WriteInt64(int64_t(m_resource->GetContentHash()));
            char text[256] = {};
            if (!m_resource->IsPinned())
                CResourceObject::MakeFolderAndName(m_resource->GetFolder(), m_resource->GetName(), text);
            writer->WritePascalString(text);
        }
    }
    else if (t == kWaveValue)
        writer->WriteInt16(int16_t(m_value));
    return true;
}

bool CWaveformParameter::ReadFromStream(CMyStreamReader* reader, int)
{
    if (!reader || !IsPersistent())
        return false;
    int16_t s = 0, t = 0;
    if (!reader->ReadInt16(&s) || !reader->ReadInt16(&t))
        return false;
    CWaveTableManager* library = GetWaveTableManager();
    if (t > kWaveValue && t < 10 && s == 1)
    {
        int64_t stored = 0;
        char text[256] = {};
        if (!reader->ReadInt64(&stored) || !reader->ReadPascalString(text, true))
            return false;
        const uint64_t hash = uint64_t(stored);
        ConvertPathSeparators(text, false);
        int32_t r = 0;
        if (t == kWaveSingleCycle)
            r = ResolveSingleCycleReference(text, text[0] != 0, hash);
        else if (t == kWaveWavetable)
        {
            r = library && text[0] ? library->FindWavetableByName(text) : -1;
            if (r < 0 && library)
                r = library->FindWavetableIndexByKey(hash, false);
            if (r < 0)
            {
                r = 0;
                AddMissing("Missing wavetable for ", text);
            }
        }
        else if (t == kWaveSfz)
        {
            r = library && text[0] ? library->FindSfzFileByName(text) : -1;
            if (r < 0 && library)
                r = library->FindSfzFileIndex(stored, false);
            if (r < 0)
            {
                r = 0;
                if (m_waveType)
                    m_waveType->SetPendingValue(0);
                AddMissing("Missing sample definition for ", text);
            }
        }
        else
            r = -1;
        SetPendingValue(r, kCurrentPresetVersion);
        return true;
    }
    if (t > kWaveValue && t < 10)
    {
        int32_t length = 0;
        if (!reader->ReadInt32(&length) || length < 0 || length > kMaxEmbeddedBytes)
            return false;
        // The length comes from the preset: nothing is allocated for bytes that are not there.
        if (CMyStream* stream = reader->GetStream();
            !stream || int64_t(stream->GetSize()) - stream->GetPosition() < length)
            return false;
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        if (length > 0 && !reader->Read(bytes.data(), length))
            return false;
        TakeEmbedded(t, bytes.data(), length);
        return true;
    }
    if (t == kWaveValue)
    {
        int16_t value = 0;
        if (!reader->ReadInt16(&value))
            return false;
        SetPendingValue(value, kCurrentPresetVersion);
        return true;
    }
    SetPendingValue(t, kCurrentPresetVersion);
    return true;
}

CResourceObject* CWaveformParameter::AcquireEmbedded(int t, const uint8_t* bytes, int32_t length)
{
    CWaveTableManager* library = GetWaveTableManager();
    const int32_t kind = KindOfStoredType(t);
    if (!library || kind < 0 || !bytes || length <= 0)
        return nullptr;
    const uint64_t hash = HashBytes(bytes, length);
    // The reference is taken under the lock, so two loads never both take one kept resource.
    std::lock_guard<std::mutex> guard(EmbeddedLock());
    CResourceObject* r = FindKeptEmbedded(library, kind, bytes, length, hash);
    if (!r)
    {
        r = BuildEmbedded(library, t, bytes, length, RootVersion());
        if (!r)
            return nullptr;
        EmbeddedList().push_back({r, hash, library->GetSerial()});
    }
    else if (kind == kResourceWavetable)
        static_cast<CVelmoraWavetable*>(r)->SetVersion(RootVersion());
    m_pendingVersion = kCurrentPresetVersion;
    SetPendingResource(r, true);
    return r;
}

void CWaveformParameter::TakeEmbedded(int t, const uint8_t* bytes, int32_t length)
{
    CResourceObject* r = AcquireEmbedded(t, bytes, length);
    if (!r)
    {
        // Bytes that hold no resource of their type fall back like an unresolved reference.
        if (t == kWaveSingleCycle)
        {
            if (m_waveType)
                m_waveType->SetPendingValue(0);
            AddMissing("Missing waveform for ", nullptr);
        }
        else if (t == kWaveWavetable)
            AddMissing("Missing wavetable for ", nullptr);
        else if (t == kWaveSfz)
        {
            if (m_waveType)
                m_waveType->SetPendingValue(0);
            AddMissing("Missing sample definition for ", nullptr);
        }
        SetPendingValue(0, kCurrentPresetVersion);
        return;
    }
    if (t == kWaveSfz)
        if (auto* map = dynamic_cast<CSfzFile*>(r); map && PlaysPlaceholder(map, GetWaveTableManager()))
        {
            char text[256];
            StrCopy(text, "Missing sample(s) for ", 255);
            StrAppend(text, map->GetDefaultPath(), 255);
            if (auto* root = m_owner ? dynamic_cast<CMasterChunkInstance*>(m_owner->GetTopmost()) : nullptr)
                root->AddMissingResource(text);
        }
}

int32_t CWaveformParameter::DeleteUnusedEmbeddedResources()
{
    CWaveTableManager* library = GetWaveTableManager();
    std::lock_guard<std::mutex> guard(EmbeddedLock());
    std::vector<SEmbedded>& list = EmbeddedList();
    int32_t deleted = 0;
    for (size_t i = 0; i < list.size();)
    {
        // Resources of a library that is gone are left alone: their destructors would reach it.
        // A rebuild message that still waits holds its resource.
        if (library && list[i].librarySerial == library->GetSerial() && list[i].resource->GetReferenceCount() == 0 &&
            list[i].resource->GetJobHoldCount() == 0)
        {
            delete list[i].resource;
            list.erase(list.begin() + std::ptrdiff_t(i));
            ++deleted;
            continue;
        }
        ++i;
    }
    if (list.empty())
        std::vector<SEmbedded>().swap(list);
    return deleted;
}

void CWaveformParameter::KeepUnlistedResource(CResourceObject* resource)
{
    CWaveTableManager* library = GetWaveTableManager();
    if (!resource || !library)
        return;
    // Built, not read from bytes: a hash of 0 is never taken back by a read.
    std::lock_guard<std::mutex> guard(EmbeddedLock());
    EmbeddedList().push_back({resource, 0, library->GetSerial()});
}

int32_t CWaveformParameter::GetEmbeddedResourceCount()
{
    std::lock_guard<std::mutex> guard(EmbeddedLock());
    return int32_t(EmbeddedList().size());
}

void CWaveformParameter::AddFrameFiles(CMyArchive* archive, CResourceObject* resource, uint8_t factory) const
{
    auto* single = dynamic_cast<CSingleCycleWaveform*>(resource);
    for (int i = 0; archive && single && i < single->GetFrameCount(); ++i)
        if (CWaveform* frame = single->GetFrame(i); frame && frame->GetPath() && *frame->GetPath())
            archive->AddFile(frame->GetPath(), 1, resource->GetFolder(), factory);
}
