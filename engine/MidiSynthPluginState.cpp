/*
 * Turns the current preset into one block of bytes, for the host or for a preset file, and brings
 * the running synth in line with a state that was just loaded. Both save paths fill the shared
 * m_codec while holding the instance lock, from the registered writer callback or else from the
 * preset tree, then put a header and the serialized body into a byte buffer. The host's buffer is
 * the member m_chunk; the file's is local and ends with the call. Auto-save uses the file path
 * once the setting, the edit flags and the elapsed time allow it.
 */
#include "engine/MidiSynthPlugin.h"

#include <cstdio>
#include <cstring>

#include "engine/EngineFolders.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPluginShared.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Platform.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettings.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/QVChunkDataParser.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

using namespace MidiSynthPluginShared;

// ---------------------------------------------------------------------------------------------
// Preset load, save and host state

void CMidiSynthPlugin::SetPresetName(const char* name)
{
    std::snprintf(m_presetName, sizeof(m_presetName), "%s", name ? name : "");
}

bool CMidiSynthPlugin::GetStateChunk(void** data, int* size)
{
    CLockScope instanceLock(m_instanceLock);
    LogText("Synth save preset: ", LOG_NORMAL);
    LogText(m_presetName, LOG_NORMAL);
    LogLine(" to DAW project", LOG_NORMAL);
    m_codec->Clear();
    if (m_presetWriter)
        m_presetWriter(this, m_presetIoContext, m_codec, true);
    else if (m_preset)
        m_preset->WriteToParser();
    // The browser state goes into the host's chunk only; SavePresetFile does not write it.
    WriteBrowserState(m_codec);
    m_codec->SetProductCode(kVelmoraProductCodes[0]);
    const int chunkSize = m_codec->GetChunkSize();
    // The host gets a pointer into m_chunk rather than a copy, so the bytes must outlive this
    // call. The next call assigns the vector again and ends their validity.
    m_chunk.assign(static_cast<size_t>(chunkSize), 0);
    SChunkFileHeader header;
    header.totalSize = static_cast<uint32_t>(chunkSize);
    header.formatVersion = 1;
    header.makerCode = kChunkMakerCode;
    header.productCode = kVelmoraProductCodes[0];
    header.typeCode = kVelmoraTypeCodes[0];
    header.fileTypeCode = kChunkFileTypePreset;
    header.SetName(m_presetName);
    header.WriteTo(m_chunk.data());
    if (m_codec->Serialize(m_chunk.data(), true) < 0)
        return false;
    const int written = chunkSize;
    header.totalSize = static_cast<uint32_t>(written);
    header.WriteTo(m_chunk.data());
    m_chunk.resize(static_cast<size_t>(written));
    *data = m_chunk.data();
    *size = written;
    return true;
}

void CMidiSynthPlugin::ApplyLoadedState(const void*, void*)
{
    // The wave library's lock before the tree's, as in every load: applying may let go of a
    // wavetable, which takes it.
    CWaveLibraryScope library;
    LockPresetTree();
    if (m_preset)
        m_preset->ApplyPendingChanges();
    if (m_root)
        m_root->RebuildMidiLearnMap();
    // Pending changes are applied before this, so the layers are matched against the tree as
    // loaded and playback restarts on the new layers.
    SyncLayersWithTree();
    StartPlayback(false, false, false);
    UpdateRenderSettings();
    // Inside the lock: the audio thread renders into these buffers.
    ClearBuffers();
    PublishHostParametersAtBlockEnd();
    CWaveformParameter::DeleteUnusedEmbeddedResources();
    UnlockPresetTree();
    // Runs with the tree unlocked, but the library scope lasts until the function returns.
    SyncGlobalParametersFromEngine();
}

bool CMidiSynthPlugin::SavePresetFile(const char* path)
{
    if (!path || !*path)
        return false;
    CLockScope instanceLock(m_instanceLock);
    LogText("Synth save preset to file: ", LOG_NORMAL);
    LogLine(path, LOG_NORMAL);
    void* data = nullptr;
    int size = 0;
    m_codec->Clear();
    if (m_presetWriter)
        m_presetWriter(this, m_presetIoContext, m_codec, false);
    else if (m_preset)
        m_preset->WriteToParser();
    m_codec->SetProductCode(kVelmoraProductCodes[0]);
    std::vector<uint8_t> bytes(static_cast<size_t>(m_codec->GetChunkSize()), 0);
    SChunkFileHeader header;
    header.productCode = kVelmoraProductCodes[0];
    header.typeCode = kVelmoraTypeCodes[0];
    header.SetName(m_presetName);
    header.totalSize = static_cast<uint32_t>(bytes.size());
    header.WriteTo(bytes.data());
    if (m_codec->Serialize(bytes.data(), true) < 0)
        return false;
    const int written = static_cast<int>(bytes.size());
    header.totalSize = static_cast<uint32_t>(written);
    header.WriteTo(bytes.data());
    data = bytes.data();
    size = written;

    // Written beside the target, synced and renamed over it: a failed write or a power loss
    // leaves the old file whole.
    return WriteWholeFile(path, data, size);
}

namespace
{
// The interval for each non-zero auto-save setting other than 2 and 3.
constexpr double kMinAutoSaveSeconds = 2.0;
}

bool CMidiSynthPlugin::AutoSavePresetEdits(const char* path)
{
    const int a = GlobalSetting(m_engine, kSettingAutoSave);
    // The second flag is cleared below after a save, so a preset that stays unsaved is not written
    // again until another edit comes.
    if (a == 0 || !m_unsavedEdits || !m_editsSinceAutoSave)
        return false;
    // "Always" still waits a little between saves: an edit gesture changes the tree many times.
    const double interval = a == 2 ? 60.0 : a == 3 ? 300.0 : kMinAutoSaveSeconds;
    const double now = GetMicroseconds() / 1000000.0;
    // Returning here keeps m_editsSinceAutoSave set. With setting 2, a call 45 seconds after the
    // last save does nothing, and a call after 60 seconds writes the same edits.
    if (now - m_lastAutoSave < interval)
        return false;
    char target[1024];
    // snprintf returns the length the whole text would need, not what fitted, so 1024 or more
    // shows that the path was cut.
    int length = 0;
    if (path)
    {
        length = std::snprintf(target, sizeof(target), "%s", path);
    }
    else
    {
        char folder[1024] = {};
        GetFolderPath(folder, sizeof(folder), kFolderUserFiles);
        length = std::snprintf(target, sizeof(target), "%s/LastUsedPreset.vlpr", folder);
    }
    // A cut path would name some other file.
    if (length < 0 || size_t(length) >= sizeof(target))
    {
        LogLine("Preset auto-save path is too long", LOG_NORMAL);
        return false;
    }
    LogText("Synth need to save preset to file: ", LOG_NORMAL);
    LogLine(target, LOG_NORMAL);
    SavePresetFile(target);
    m_lastAutoSave = now;
    m_editsSinceAutoSave = false;
    return false;
}
