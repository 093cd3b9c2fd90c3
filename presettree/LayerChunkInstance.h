// A layer of the preset: a complete voice architecture with its zones, voice settings,
// modules, sources, arpeggiator, sequencer and insert effects; and the collection of layers.
#pragma once
#include "presettree/ContainerChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ParameterKinds.h"

class CSynthModuleCollectionChunkInstance;
class CModulationSourceCollectionChunkInstance;
class CResourceObject;
class ITextPatchRecord;
template <class Owner>
struct SParameterRow;

// What a layer made from one audio or sfz file plays: the resource its oscillator takes (an sfz
// map, held by the describer's kept list) and the wave type of the slot that plays it.
struct SSampleFileDescription
{
    int waveType = 7;
    int32_t value = 0;
    CResourceObject* resource = nullptr;
};
// The wave library describes a file for a new layer (the tree knows no library); false when it
// cannot (no library, no such file, not an audio or sfz file).
using SampleFileDescriber = bool (*)(const char* path, SSampleFileDescription* out);
void SetSampleFileDescriber(SampleFileDescriber describer);
bool DescribeSampleFile(const char* path, SSampleFileDescription* out);

class CLayerChunkInstance : public CContainerChunkInstance
{
public:
    // Positions in the parameter list, named after the keys.
    enum
    {
        kBp = 0, kName, kLygn, kPmtm, kPmtp, kPlmd, kVfst, kPbrn, kVcun, kUnps, kTntp, kUncs, kUnws, kUnvs, kUnve,
        kLega, kVsmd, kVopn, kVovl, kVoct, kAmhd, kI1, kI2, kI3, kI4, kI5, kDa, kFx1, kFx2, kKzls, kKzle, kKzlo, kKzhs,
        kKzhe, kKzho, kVzls, kVzle, kVzlo, kVzhs, kVzhe, kVzho, kClip, kSolo, kVcpl, kPmic, kVall, kVuml, kVumr, kGtab,
        kFtab, kMtab, kLmtb, kAppl, kMsfl, kMout, kLmt2, kPanp, kPant, kGtal, kFtal, kMtal, kPmst, kUnmd, kMcat, kScat,
        kShrt, kParameterCount
    };

    CLayerChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                        const char* name, const char* shortName = nullptr, int layerIndex = 0,
                        const float* smoothingTable = nullptr);
    ~CLayerChunkInstance() override;

    void SetIndex(int i) override;
    int GetMainParameters(int max, const char** labels, CParameter** parameters) override;
    void OnParameterChanged(int index, float oldValue, float newValue, bool notify) override;
    void OnApplied() override;
    void AddDefaultModulations(bool asMatrixEntries) override;
    void ResetToDefaults(bool apply) override;
    void UpgradeFromVersion(int version) override;
    void RegisterParameters() override;
    // Takes a layer of an earlier generation over (by its metadata set), or copies a current one.
    bool CopyFrom(CChunkInstance* other) override;
    bool ImportFirstGenerationLayer(CChunkInstance* legacy);
    bool ImportSecondGenerationLayer(CChunkInstance* legacy);
    // The arpeggiator, and the sequencer unless a layer import of mode 2 runs, take the legacy
    // arpeggiator over; the insert rack takes its legacy counterpart.
    void CopyLegacyArpeggiatorAndRack(CChunkInstance* arpeggiator, CChunkInstance* rack, int importMode);

    float GetKeyZoneGain(float key) const;
    float GetVelocityZoneGain(int velocity) const;
    bool IsKeyInZone(int key) const;
    bool IsVelocityInZone(int velocity) const;
    int FindModulationSourceIndex(const char* key);
    void RemoveUnusedModulationSources(bool lock, bool notify);
    // Rebuilds the layer in the shape of an outside synthesizer's text patch: modules, wiring,
    // values, routings into the root's matrix and the Easy macros. Always true.
    bool ImportTextPatch(const ITextPatchRecord& record);
    // The layer in its default shape whose oscillator plays the described file (pending values).
    // False, leaving the layer as it was, when the layer has no basic oscillator to take it.
    bool SetUpFromSampleFile(const SSampleFileDescription& description);
    int GetLayerNumber() const { return m_layerNumber; }
    const float* GetKeyZoneTable() const { return m_keyZone; }
    const float* GetVelocityZoneTable() const { return m_velocityZone; }

    // The module nodes of the layer's insert rack, arpeggiator and sequencer; each null while
    // no class of its chunk type is registered.
    CChunkInstance* GetEffectRack() const { return m_rack; }
    CChunkInstance* GetArpeggiator() const { return m_arpeggiator; }
    CChunkInstance* GetSequencer() const { return m_sequencer; }
    CSynthModuleCollectionChunkInstance* GetModules() const { return m_modules; }
    CModulationSourceCollectionChunkInstance* GetSources() const { return m_sources; }

    void UpdateKeyZoneTable();
    void UpdateVelocityZoneTable();

private:
    void UpdateZoneTable(int first, float* table);

    int m_layerNumber = 1;
    float m_keyZone[128];
    float m_velocityZone[128];
    CChunkInstance* m_rack = nullptr;
    CChunkInstance* m_arpeggiator = nullptr;
    CChunkInstance* m_sequencer = nullptr;
    CSynthModuleCollectionChunkInstance* m_modules = nullptr;
    CModulationSourceCollectionChunkInstance* m_sources = nullptr;
    CParameter m_bp, m_pmtp, m_plmd, m_vfst, m_pbrn, m_vcun, m_lega, m_vsmd, m_i1, m_i2, m_i3, m_i4, m_i5, m_kzls,
               m_kzle, m_kzlo, m_kzhs, m_kzhe, m_kzho, m_vzls, m_vzle, m_vzlo, m_vzhs, m_vzhe, m_vzho, m_clip, m_solo,
               m_vcpl, m_pmic, m_vall, m_vuml, m_vumr, m_lmtb, m_appl, m_mout, m_lmt2, m_panp, m_pant, m_pmst, m_unmd,
               m_mcat, m_scat, m_shrt;
    CStringParameter m_layerName, m_gtab, m_ftab, m_mtab, m_msfl, m_gtal, m_ftal, m_mtal;
    CModulateableParameter m_lygn, m_pmtm, m_unps, m_tntp, m_uncs, m_unws, m_unvs, m_unve, m_vopn, m_vovl, m_voct,
                           m_amhd, m_da, m_fx1, m_fx2;
    static const SParameterRow<CLayerChunkInstance> kParameterRows[];
};

class CLayerCollectionChunkInstance : public CCollectionChunkInstance
{
public:
    CLayerCollectionChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                  const char* name, const char* shortName, int layerIndex,
                                  const float* smoothingTable);
    void ResetToDefaults(bool apply) override;
    void OnChildRemoved(CChunkInstance* node, int position) override;

    CLayerChunkInstance* GetLayerItem(int i) const;
};

// Step character of pattern step 0..31: "0".."9", then "A".."V".
char GetPatternStepCharacter(int step);
// The pattern collection of an arpeggiator or sequencer node (its child "S"), or null.
CChunkInstance* GetSequencerPatterns(CChunkInstance* node);
// Curve of the modulation response set at h (0..2^18) for a curve choice 0..1.
float ModulationResponseCurve(int h, float curve);
void RegisterLayerCreators();
