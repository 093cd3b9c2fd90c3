// The process-wide engine: folders, settings, loaded resources and shared tables.
// Only the services the preset tree needs are declared so far.
#pragma once
#include <cstdint>

#include "presettree/ReferenceObject.h"

class CProductCatalogue;
class CSkinDefinition;
struct SResourceString;

class CMidiSynthEngine : public CReferenceObject
{
public:
    // The engine, created on first use; every call takes a reference the caller releases.
    static CMidiSynthEngine* GetInstance(int formatCode, int a = 1, int b = 0, int c = 0,
                                         double sampleRate = 44100.0, const char* host = nullptr);

    int GetGlobalSetting(int id) const;
    void SetGlobalSetting(int id, int value);
    double GetSampleRate() const { return m_sampleRate; }
    void SetSampleRate(double rate) { m_sampleRate = rate; }

    const SResourceString* FindResourceString(const char* id) const;

    // Data behind the dynamic value lists.
    int GetDrumMapCount() const;
    const char* GetDrumMapName(int index) const;
    int GetNoiseDefinitionCount() const;
    const char* GetNoiseDefinitionName(int index) const;
    int GetSkinDefinitionCount() const;
    const CSkinDefinition* GetSkinDefinition(int index) const;
    int GetScaleCount() const;
    const char* GetScaleName(int index) const;
    const char* GetScaleGroup(int index) const;
    int GetFormantCount() const;
    const char* GetFormantName(int index) const;
    const char* GetFormantGroup(int index) const;
    CProductCatalogue* GetProductCatalogue(bool locked) const;

    static constexpr int kGlobalSettingCount = 71;

private:
    CMidiSynthEngine(double sampleRate) : m_sampleRate(sampleRate) {}
    double m_sampleRate;
    int m_settings[kGlobalSettingCount] = {};
};
