// The synth instance's preset loads: from a bank, a preset file, an outside synthesizer's text
// patch, a MIDI program change and a host project's state chunk. The faded loads share one road
// (instance lock, fade-out, tree read, post-load, fade-in); the host chunk shares the post-load.
#include "engine/MidiSynthPlugin.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>


#include "content/PresetManager.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPluginShared.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Platform.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettings.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/QVChunkDataParser.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

using namespace MidiSynthPluginShared;

namespace
{
// Below this much free memory a file load is refused (where the platform can tell).
constexpr int64_t kMinimumLoadMemory = 0x5000000;

const char kHostChunkError[] = "Error occurred while loading preset from project file: ";

// The editor's browser and window state, saved into host chunks beside the preset.
const char* const kBrowserStateKeys[] = {"UI.PBAF", "UI.PBTF", "UI.PBBF", "UI.PBSF", "UI.PBCF",
                                         "UI.PBPF", "UI.SERT", "UI.PBTP", "UI.CTAB", "UI.BTAB",
                                         "UI.STAB", "UI.FAVB", "UI.HIDB"};

// The header of a chunk that claims to be a preset of this program: 0, else the loaders' code.
int CheckPresetHeader(const SChunkFileHeader& header, bool currentGenerationOnly)
{
    if (header.makerCode != kChunkMakerCode)
        return -1;
    bool accepted = false;
    if (currentGenerationOnly)
        accepted = header.productCode == kVelmoraProductCodes[0] || header.typeCode == kVelmoraTypeCodes[0];
    else
        for (int i = 0; kVelmoraProductCodes[i] != 0; ++i)
            accepted = accepted || header.productCode == kVelmoraProductCodes[i];
    if (!accepted)
        return -2;
    if (header.fileTypeCode != kChunkFileTypePreset)
        return -4;
    return 0;
}

// Raised for the length of a load's read: the render renders silence without the tree.
class CLoadSilence
{
public:
    explicit CLoadSilence(std::atomic<int>& running) : m_running(running)
    {
        m_running.fetch_add(1, std::memory_order_acq_rel);
    }
    ~CLoadSilence() { m_running.fetch_sub(1, std::memory_order_acq_rel); }
    CLoadSilence(const CLoadSilence&) = delete;
    CLoadSilence& operator=(const CLoadSilence&) = delete;

private:
    std::atomic<int>& m_running;
};

// Set on the thread of a MIDI program change for the length of its load: the load raises the
// instance's program-load flag only once it holds the instance lock, so a load that holds the lock
// meanwhile (an editor's, a host's) never reads the flag of a program change that waits its turn.
thread_local bool t_programChangeLoad = false;

class CProgramLoadFlag
{
public:
    explicit CProgramLoadFlag(std::atomic<bool>& flag) : m_flag(flag), m_saved(flag.load())
    {
        if (t_programChangeLoad)
            m_flag.store(true);
    }
    ~CProgramLoadFlag() { m_flag.store(m_saved); }
    CProgramLoadFlag(const CProgramLoadFlag&) = delete;
    CProgramLoadFlag& operator=(const CProgramLoadFlag&) = delete;

private:
    std::atomic<bool>& m_flag;
    bool m_saved;
};

// Held across a load's read: the render's try of the tree fails and it plays silence, even when
// the fade-out has not reached silence yet or no fade runs (a host chunk). The wave library's
// lock comes first, as everywhere the tree and the library are both taken.
class CTreeReadScope
{
public:
    explicit CTreeReadScope(CMidiSynthPlugin& synth) : m_synth(synth) { m_synth.LockPresetTree(); }
    ~CTreeReadScope() { m_synth.UnlockPresetTree(); }
    CTreeReadScope(const CTreeReadScope&) = delete;
    CTreeReadScope& operator=(const CTreeReadScope&) = delete;

private:
    CWaveLibraryScope m_library;
    CMidiSynthPlugin& m_synth;
};

} // namespace

// The render carries the fade-out, at whatever pace it renders (a loaded machine, a sanitizer
// build, large host blocks): the load waits for the fade's end, woken by each block, as long as
// blocks keep coming. A render that is between blocks and has delivered none for the window
// counts as stopped and is not waited for, nor is an offline render, which waits for the load
// itself.
void CMidiSynthPlugin::WaitForFadeOut()
{
    const double hostBlocks = 2000000.0 * m_publishedHostBlock.load(std::memory_order_relaxed) / std::max(1, m_sampleRate);
    const int64_t window = static_cast<int64_t>(std::max(250000.0, hostBlocks) * m_fadeWaitScale);
    if (window <= 0 || m_offline)
        return;
    m_blockWaiters.fetch_add(1, std::memory_order_seq_cst);
    for (;;)
    {
        // The count before the state: a fade that ends after this look moves the count too.
        const uint32_t seen = m_processedBlocks.load(std::memory_order_seq_cst);
        if (m_outputFader.GetState() != CFader::kFadingOut)
            break;
        const int64_t last = m_lastBlockMicroseconds.load(std::memory_order_relaxed);
        if (m_renderInBlock.load(std::memory_order_seq_cst))
        {
            // Mid-block, however long it takes: its end wakes us.
            WaitForChange(m_processedBlocks, seen, window);
            continue;
        }
        const int64_t idle = static_cast<int64_t>(GetMicroseconds()) - last;
        if (last == 0 || idle >= window)
            break;
        WaitForChange(m_processedBlocks, seen, window - idle);
    }
    m_blockWaiters.fetch_sub(1, std::memory_order_seq_cst);
}

template <class FRead>
int CMidiSynthPlugin::RunFadedLoad(const char* loadedName, bool namePresetObject, FRead&& read, bool layerCleanUp)
{
    const bool longFade = GlobalSetting(m_engine, kSettingFadeOutOnLoad) != 0;
    const double outSeconds = longFade ? 0.25 : 0.1;
    const double inSeconds = longFade ? 0.5 : 0.1;
    // The render may change its sub-block meanwhile: the loader reads the published one.
    const double subBlock = static_cast<double>(std::max(1, m_publishedSubBlock.load(std::memory_order_relaxed)));
    const int outBlocks = static_cast<int>(static_cast<double>(m_sampleRate) * outSeconds / subBlock);
    const int inBlocks = static_cast<int>(static_cast<double>(m_sampleRate) * inSeconds / subBlock);

    const uint32_t ticket = m_loadRequests.fetch_add(1, std::memory_order_acq_rel) + 1;
    // Counted on every way out, so an offline block waiting for the loads asked for sees it end.
    struct SReturned
    {
        std::atomic<uint32_t>& count;
        ~SReturned() { count.fetch_add(1, std::memory_order_acq_rel); }
    } returned{m_loadsReturned};
    CLockScope instanceLock(m_instanceLock);
    // A newer load was asked for while this one waited its turn: that one is the last word.
    if (m_loadRequests.load(std::memory_order_acquire) != ticket)
        return kLoadSuperseded;
    const CProgramLoadFlag programLoad(m_programLoad);
    StopPreview();
    m_outputFader.FadeOut(outBlocks);
    // The audio thread carries the fade out meanwhile.
    WaitForFadeOut();

    // From here to the fade-in the render stays off the tree and plays the faded silence, so it
    // never waits for the read's file access, parsing and allocation.
    int result = 0;
    {
        CLoadSilence silence(m_loadsRunning);
        CTreeReadScope tree(*this);
        result = read();
        if (result == 0)
        {
            FinishPresetLoad(false, true, layerCleanUp);
            SetPresetName(loadedName);
            if (namePresetObject && m_preset)
                m_preset->SetPresetName(loadedName);
        }
    }
    // A failed load left the previous preset whole: it is heard again.
    m_outputFader.FadeIn(inBlocks);
    return result;
}

int CMidiSynthPlugin::ReadPresetFromCodec(const char* name, int origin, int midiBank, const char* targetLayer,
                                          bool asDrumPart)
{
    if (m_presetReader)
        return m_presetReader(this, m_presetIoContext, m_codec, name, nullptr, midiBank, targetLayer, origin,
                              asDrumPart ? 1 : 0);
    if (!m_preset)
        return CComplexMidiSynthPreset::kTreeNotReadable;
    m_preset->SetContainer(m_codec);
    // The errors shown after a load are this load's, also when it stops before the tree.
    m_root->ClearMissingResources();
    CWaveLibraryScope library;
    return m_preset->ReadPresetChunk(origin, midiBank, targetLayer, asDrumPart);
}

void CMidiSynthPlugin::FinishPresetLoad(bool clearEffectBuffers, bool clearBuffers, bool layerCleanUp)
{
    // Taken also for a program change of an offline render: the block releases the lock before it
    // has such a load run (here or on the engine's worker), and the lock is re-entrant. The wave
    // library's lock comes first, as in the read: applying may let go of a wavetable, which
    // takes it.
    CWaveLibraryScope library;
    LockPresetTree();
    if (m_preset && !m_presetReader)
        m_preset->ApplyPendingChanges();
    // A new preset ends the note audition and the preview chord.
    m_previewNote = SPreviewNote{};
    if (m_root)
        for (const char* key : {"UI.PLAY", "UI.REC"})
            if (CParameter* p = m_root->FindParameter(key))
                p->SetValue(0.0f, false, false);
    // A preset file's whole load may end by dropping the sources no matrix entry uses; after a
    // layer import the queue still holds the imported nodes, and the layers stay as they are
    // (the tree lock is already held).
    if (layerCleanUp && m_root && m_root->IsWholeTreeQueued() && m_root->GetPruneModulationSources())
        for (int i = 0; i < m_root->GetLayerCount(); ++i)
            if (CLayerChunkInstance* layer = m_root->GetLayerNode(i))
                layer->RemoveUnusedModulationSources(false, true);
    SyncLayersWithTree();
    StartPlayback(clearEffectBuffers, false, false);
    UpdateRenderSettings();
    // Inside the lock: the audio thread renders into these buffers.
    if (clearBuffers)
        ClearBuffers();
    // A host value sent before the load was meant for the sound it replaced: the host reads, and
    // the render keeps, the new preset's.
    m_hostChanges.Supersede();
    PublishHostParametersAtBlockEnd();
    // Another sound than a program's: the same program change loads again.
    if (!m_programLoad.load(std::memory_order_acquire))
        m_programKey.store(-1, std::memory_order_release);
    m_finishedLoads.fetch_add(1, std::memory_order_acq_rel);
    // The previous preset's embedded waveforms and wavetables that nothing holds now go, while
    // no block renders and the library is locked.
    CWaveformParameter::DeleteUnusedEmbeddedResources();
    UnlockPresetTree();
    LogRealtimeReports();
}

int CMidiSynthPlugin::LoadPreset(const char* presetName, const char* bankPath, int index, const char* extra,
                                 int mode, int option)
{
    return RunFadedLoad(presetName ? presetName : "", false, [&] {
        m_codec->SetLoadName(presetName ? presetName : "");
        const int effectiveMode = m_programLoad ? 4 : mode;
        if (m_presetReader)
            return m_presetReader(this, m_presetIoContext, m_codec, presetName, bankPath, index, extra,
                                  effectiveMode, option);
        if (!m_preset)
            return CComplexMidiSynthPreset::kTreeNotReadable;
        m_preset->SetContainer(m_codec);
        m_root->ClearMissingResources();
        CWaveLibraryScope library;
        return m_preset->LoadPresetFromBank(presetName, bankPath, effectiveMode, index, extra, option != 0);
    });
}

int CMidiSynthPlugin::LoadPresetFile(const char* path, int midiBank, const char* targetLayer, int origin,
                                     bool asDrumPart)
{
    const int64_t available = GetAvailableMemoryBytes();
    if (available > 0)
    {
        char text[96];
        std::snprintf(text, sizeof(text), "Available memory before preset load: %" PRId64 " MB", available >> 20);
        LogLine(text, LOG_NORMAL);
        if (available < kMinimumLoadMemory)
            return kLoadTooLittleMemory;
    }
    if (!path || !path[0] || !FileExists(path))
        return kLoadFileMissing;
    // A file that is no preset of this program is refused before the sound is touched.
    uint32_t codes[4] = {};
    const int peeked = PeekChunkFileCodes(path, &codes[0], &codes[1], &codes[2], &codes[3]);
    if (peeked != 0)
        return peeked;
    SChunkFileHeader header;
    header.makerCode = codes[0];
    header.productCode = codes[1];
    header.typeCode = codes[2];
    header.fileTypeCode = codes[3];
    if (const int refused = CheckPresetHeader(header, false))
        return refused;

    char name[kMaxPath];
    GetFileName(path, name, false);
    // The preset takes the file's name, whatever name the chunk holds.
    return RunFadedLoad(name, true, [&] {
        const int loaded = m_codec->LoadFile(path, true, false);
        if (loaded != 0)
            return loaded;
        m_codec->SetLoadName(name);
        return ReadPresetFromCodec(name, origin, midiBank, targetLayer, asDrumPart);
    }, true);
}

int CMidiSynthPlugin::LoadPresetFromPath(const char* path, const char* targetLayer)
{
    if (!path || !path[0] || !FileExists(path))
        return -1;
    char name[kMaxPath];
    GetFileName(path, name, false);
    return RunFadedLoad(name, true, [&] {
        if (!m_preset)
            return CComplexMidiSynthPreset::kTreeNotReadable;
        // The library's lock before the tree's, as in every load: the patch's waves are prepared
        // under the tree's.
        CWaveLibraryScope library;
        return m_preset->ImportTextPatch(path, targetLayer);
    });
}

int CMidiSynthPlugin::LoadPresetFromMidiProgram(int bank, int program)
{
    const CPresetManager* manager = m_engine ? GetPresetManager() : nullptr;
    const SPresetInfo* mapped = manager ? manager->GetMidiProgram(bank, program) : nullptr;
    if (!mapped)
        return 0;
    // A copy: the manager's lists may be rebuilt while the load runs.
    const SPresetInfo entry = *mapped;
    const bool saved = t_programChangeLoad;
    t_programChangeLoad = true;
    const int result = entry.bankFile[0] ? LoadPreset(entry.name, entry.bankFile, bank, nullptr, 4, 0)
                                         : LoadPresetFile(entry.path, bank, nullptr, 4, false);
    t_programChangeLoad = saved;
    // The program plays now, whoever asked for it: the same program change loads nothing more.
    if (result == 0)
        m_programKey.store((bank << 16) | program, std::memory_order_release);
    return result;
}

void CMidiSynthPlugin::WriteBrowserState(QVChunkDataParser* codec)
{
    if (!m_root)
        return;
    for (const char* key : kBrowserStateKeys)
        if (CParameter* p = m_root->FindParameter(key))
            p->WriteToParserByPath(codec, true);
}

void CMidiSynthPlugin::ReadBrowserState(QVChunkDataParser* codec)
{
    if (!m_root)
        return;
    for (const char* key : kBrowserStateKeys)
        if (CParameter* p = m_root->FindParameter(key))
            if (p->ReadFromParser(codec, kCurrentPresetVersion, 1, nullptr, true))
                p->ApplyPendingValue();
}

int CMidiSynthPlugin::LoadPresetFromHostChunk(const void* chunk, int size)
{
    char message[512] = {};
    int result = 0;
    {
        // The instance's one parser is shared with every other load and save.
        CLockScope instanceLock(m_instanceLock);
        if (m_preset)
            m_preset->SetContainer(m_codec);
        SChunkFileHeader header;
        if (!chunk || size < kChunkHeaderSize)
            result = -4;
        else
        {
            header.ReadFrom(static_cast<const uint8_t*>(chunk));
            result = CheckPresetHeader(header, true);
        }
        // The render plays silence while the state is read, rather than wait for the tree.
        CLoadSilence silence(m_loadsRunning);
        CTreeReadScope tree(*this);
        if (result == 0)
            result = m_codec->Parse(static_cast<const uint8_t*>(chunk), static_cast<size_t>(size), false, true);
        if (result != 0)
        {
            std::snprintf(message, sizeof(message), "%s\r\n%s", kHostChunkError, "Preset data is invalid");
            LogLine(message, LOG_ERROR);
        }
        else
        {
            ReadBrowserState(m_codec);
            char name[32] = {};
            std::memcpy(name, header.name, std::min<size_t>(header.nameLength, sizeof(name) - 1));
            result = ReadPresetFromCodec(name, 1, -1, nullptr, false);
            if (result == 0)
            {
                FinishPresetLoad(!m_engine || m_engine->GetClearBuffersOnPresetLoad(), false);
                SetPresetName(name);
                LogText("Loaded preset: ", LOG_NORMAL);
                LogText(m_presetName, LOG_NORMAL);
                LogLine(" from DAW project", LOG_NORMAL);
            }
            else if (m_root && !m_root->GetMissingResources().empty())
            {
                std::snprintf(message, sizeof(message), "%s\r\n%s", kHostChunkError,
                              m_root->GetMissingResources().front().c_str());
            }
        }
    }
    // Shown once the instance is free again: a box may wait for the user.
    if (message[0])
        ShowMessageBox(nullptr, GetProductCaption(), message, kMessageBoxOk, kMessageBoxIconWarning);
    return result;
}
