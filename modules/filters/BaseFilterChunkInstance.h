// Node base of every filter module: the shared parameters, the audio ports and the mixin.
// Each filter kind appends its own parameters from index 14.
#pragma once
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModule.h"

template <class Owner>
struct SParameterRow;

class CBaseFilterChunkInstance : public CChunkInstance, public CSynthModule
{
public:
    static constexpr int kBaseParameterCount = 14;
    enum
    {
        kBypass = 0,
        kName,
        kPositionX,
        kPositionY,
        kInput,
        kOutput,
        kCutoff,
        kResonance,
        kSlope,
        kGain,
        kDrive,
        kPregain,
        kKeyTrack,
        kInterface,
    };

    CBaseFilterChunkInstance(CParameterChunk* description, int chunkType, CContainerChunkInstance* parent,
                             const char* key, const char* name, const char* shortName, int layerIndex);
    ~CBaseFilterChunkInstance() override = default;

    int GetTypeFamily() const override { return CT_FILTER; }
    bool IsChunkType(int type) const override { return type == CT_FILTER || type == GetChunkType(); }
    int GetMainParameters(int max, const char** labels, CParameter** parameters) override;
    void RegisterParameters() override;
    void UpgradeFromVersion(int version) override;
    bool CopyFrom(CChunkInstance* other) override;
    bool ReadFromStream(QVChunkDataParser* parser, int version, int mode, CMyStreamReader* reader) override;

    // The kind's type and mode selections (integer values); 0 for kinds without them.
    virtual int GetFilterType() const;
    virtual int GetFilterMode() const;
    // True when a change of the parameter at index changes the displayed response.
    bool AffectsResponse(int index) const;
    // The magnitude response in dB on the display's frequency axis (modules/filters/FilterResponse.h).
    void GetDisplayWaveform(float* buffer, int count) override;

    CVintageParameter* GetCutoffParameter() { return &m_cf; }
    CVintageParameter* GetResonanceParameter() { return &m_re; }
    CParameter* GetSlopeParameter() { return &m_fs; }
    CModulateableParameter* GetGainParameter() { return &m_gn; }
    CModulateableParameter* GetDriveParameter() { return &m_dr; }
    CModulateableParameter* GetPregainParameter() { return &m_pg; }
    CModulateableParameter* GetKeyTrackParameter() { return &m_ks; }

protected:
    // The earlier generations' imports of the shared parameters.
    void CopyFirstGeneration(CChunkInstance* other);
    void CopySecondGeneration(CChunkInstance* other);
    // Kinds with an analog model: ac, bo and am of an earlier-generation source (the first
    // generation's model from its layer's pfmo). False for a current source.
    static bool CopyLegacyModel(CChunkInstance* other, CParameter& ac, CParameter& bo, CParameter& am);

    CParameter m_bp;
    CStringParameter m_name;
    CParameter m_px, m_py;
    CModulePortParameter m_in1, m_out;
    CVintageParameter m_cf, m_re;
    CParameter m_fs;
    CModulateableParameter m_gn, m_dr, m_pg, m_ks;
    CParameter m_ui;

private:
    static const SParameterRow<CBaseFilterChunkInstance> kParameterRows[];
};

// The filter kind (0..8) of a filter node's chunk type; 0 for anything else.
int GetFilterKind(const CChunkInstance* node);

// The state-variable filter's node.
class CStateVariableFilterChunkInstance : public CBaseFilterChunkInstance
{
public:
    enum
    {
        kType = 14,
        kBlend,
        kBoost,
        kCharacter,
        kMode,
        kVintageAmount,
        kVintagePreset,
    };

    CStateVariableFilterChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                      const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;
    bool CopyFrom(CChunkInstance* other) override;
    int GetFilterType() const override { return m_ft.GetIntValue(); }
    int GetFilterMode() const override { return m_am.GetIntValue(); }

    CModulateableParameter* GetBlendParameter() { return &m_t1; }
    CParameter* GetCharacterParameter() { return &m_ac; }

private:
    CParameter m_ft;
    CModulateableParameter m_t1;
    CParameter m_bo, m_ac, m_am;
    CModulateableParameter m_va;
    CParameter m_vp;
    static const SParameterRow<CStateVariableFilterChunkInstance> kParameterRows[];
};

// Enters the filter node classes and the per-voice module of every filter kind.
void RegisterFilterCreators();
