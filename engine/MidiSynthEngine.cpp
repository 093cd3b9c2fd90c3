#include "engine/MidiSynthEngine.h"

#include <mutex>

CMidiSynthEngine* CMidiSynthEngine::GetInstance(int, int, int, int, double sampleRate, const char*)
{
    static std::mutex guard;
    static CMidiSynthEngine* engine = nullptr;
    std::lock_guard<std::mutex> lock(guard);
    if (!engine)
    {
        // The process keeps one reference for its whole life.
        engine = new CMidiSynthEngine(sampleRate > 0 ? sampleRate : 44100.0);
    }
    engine->AddRef();
    return engine;
}

int CMidiSynthEngine::GetGlobalSetting(int id) const
{
    return (id >= 0 && id < kGlobalSettingCount) ? m_settings[id] : 0;
}

void CMidiSynthEngine::SetGlobalSetting(int id, int value)
{
    if (id >= 0 && id < kGlobalSettingCount)
        m_settings[id] = value;
}

// No resources are loaded yet: every lookup misses and every list is empty.
const SResourceString* CMidiSynthEngine::FindResourceString(const char*) const { return nullptr; }
int CMidiSynthEngine::GetDrumMapCount() const { return 0; }
const char* CMidiSynthEngine::GetDrumMapName(int) const { return ""; }
int CMidiSynthEngine::GetNoiseDefinitionCount() const { return 0; }
const char* CMidiSynthEngine::GetNoiseDefinitionName(int) const { return ""; }
int CMidiSynthEngine::GetSkinDefinitionCount() const { return 0; }
const CSkinDefinition* CMidiSynthEngine::GetSkinDefinition(int) const { return nullptr; }
int CMidiSynthEngine::GetScaleCount() const { return 0; }
const char* CMidiSynthEngine::GetScaleName(int) const { return ""; }
const char* CMidiSynthEngine::GetScaleGroup(int) const { return ""; }
int CMidiSynthEngine::GetFormantCount() const { return 0; }
const char* CMidiSynthEngine::GetFormantName(int) const { return ""; }
const char* CMidiSynthEngine::GetFormantGroup(int) const { return ""; }
CProductCatalogue* CMidiSynthEngine::GetProductCatalogue(bool) const { return nullptr; }
