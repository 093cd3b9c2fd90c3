// Parameters whose value is not a plain number: a text, an insert-effect slot, a modulation
// source chosen by id, a modulation target chosen by key path and a module routing port.
#pragma once
#include <memory>
#include <vector>

#include "presettree/Parameter.h"

class CChunkObject;
class CSynthModule;

class CStringParameter : public CParameter
{
public:
    void Reset(bool apply) override;
    bool SetValueFromText(const char* text, bool notify) override;
    void GetValueText(char* out, int maxLength, int flag) override;
    uint32_t Bind(CChunkInstance* owner, int index) override;
    bool ReadFromStream(CMyStreamReader* reader, int version) override;
    bool ReadFromParser(QVChunkDataParser* codec, int version, int mode, const char* name, bool useDefault) override;
    bool WriteToStream(CMyStreamWriter* writer) override;
    bool WriteToParser(QVChunkDataParser* codec, const char* name, bool force) override;

    const char* GetText();
    int GetMaxLength() const;

private:
    void EnsureBuffer();
    std::vector<char> m_text;
};

// Effect types: 0 none, 1 Distortion ... 13 HarmonicExciter.
int GetEffectChunkType(int effectType);

// Makes a new insert effect of an effect type (reference count 1) with its own node under the
// owner, or null. The effect modules enter theirs at start-up (RegisterSoundModules); without
// one every slot stays empty.
using EffectCreator = CChunkObject* (*)(CChunkObject* owner, const char* key, const char* name, int effectType);
void SetEffectCreator(EffectCreator creator);

class CEffectParameter : public CParameter
{
public:
    ~CEffectParameter() override;
    void Reset(bool apply) override;
    void SetPendingValue(int32_t value) override;
    void ApplyPendingValue() override;
    void SetIntValue(int32_t value) override;
    bool SetValue(float x, bool notify, bool force) override;
    bool ReadFromStream(CMyStreamReader* reader, int version) override;
    bool ReadFromParser(QVChunkDataParser* codec, int version, int mode, const char* name, bool useDefault) override;

    // The slot's effect runtime object (the effect modules' class), or null.
    CChunkObject* GetEffect() const { return m_effect; }
    CChunkInstance* GetEffectChunkInstance() const;
    CChunkInstance* GetPendingEffectChunkInstance() const;
    void SwapEffects(CEffectParameter* other);
    void CreatePendingEffectNode(int effectType);
    // Earlier-generation trees: the pending type with its node of that generation's description
    // and no runtime effect (such trees are never applied).
    void SetLegacyPendingType(int effectType);

private:
    void CreatePendingEffect(int effectType);
    void AttachEffectNode(CChunkObject* effect);
    void DetachEffectNode(CChunkObject* effect);
    void DropPendingEffect();
    void DropPendingNode();

    CChunkObject* m_effect = nullptr;
    CChunkObject* m_pendingEffect = nullptr;
    CChunkInstance* m_pendingNode = nullptr;
};

class CModulationSourceParameter : public CParameter
{
public:
    CParameterValueList* GetValueList() override;
    void Reset(bool apply) override;
    void ApplyPendingValue() override;
    bool SetValue(float x, bool notify, bool force) override;
    bool ReadFromStream(CMyStreamReader* reader, int version) override;
    bool ReadFromParser(QVChunkDataParser* codec, int version, int mode, const char* name, bool useDefault) override;
    bool WriteToStream(CMyStreamWriter* writer) override;
    bool WriteToParser(QVChunkDataParser* codec, const char* name, bool force) override;

    void SetSourceId(const char* text);
    const char* GetSourceId() const { return m_sourceId; }

private:
    void SourceIdFromValue();
    class ILayerRuntime* FindLayer(bool resolvePending);

    char m_sourceId[32] = {};
};

class CModulationTargetParameter : public CParameter
{
public:
    void Reset(bool apply) override;
    void SetPendingText(const char* text, int version) override;
    void SetPendingValue(int32_t value) override;
    void ApplyPendingValue() override;
    bool SetValueFromText(const char* text, bool notify) override;
    void SetIntValue(int32_t value) override;
    void GetValueText(char* out, int maxLength, int flag) override;
    bool ReadFromStream(CMyStreamReader* reader, int version) override;
    bool ReadFromParser(QVChunkDataParser* codec, int version, int mode, const char* name, bool useDefault) override;
    bool WriteToStream(CMyStreamWriter* writer) override;
    bool WriteToParser(QVChunkDataParser* codec, const char* name, bool force) override;

    CParameter* GetTarget() const { return m_target; }
    CParameter* GetPendingTarget() const { return m_pendingTarget; }
    const char* GetTargetPath() const { return m_path; }
    void SetTargetByPath(const char* path);
    void SetTarget(CParameter* parameter);
    void SetPendingTarget(CParameter* parameter);
    CParameter* ResolvePendingTarget();
    // Targets inside a node that leaves the tree are forgotten; the path stays, so a pending
    // path still resolves against the tree as it is when applied.
    void ForgetTargetsWithin(const CChunkInstance* node);
    CParameterValueList* GetSourceValueList(bool pending);

private:
    CChunkInstance* Root() const;
    CParameter* FindByHash(uint32_t hash) const;
    // Points at target (or nowhere): its path and hash become the current value.
    void Retarget(CParameter* target);

    char m_path[32] = {};
    CParameter* m_target = nullptr;
    CParameter* m_pendingTarget = nullptr;
};

// The id path of a parameter from the root: node path cut to 15 characters, '.', id.
void GetParameterIdPath(const CParameter* parameter, char* out, int size);
// The parameter's name in a parameter-change message: its owner's whole dotted key path, a point
// and its id (only the id for a parameter of the root), cut to size - 1 characters.
void GetParameterMessagePath(const CParameter* parameter, char* out, int size);

class CModulePortParameter : public CParameter
{
public:
    void Reset(bool apply) override;
    void SetPendingText(const char* text, int version) override;
    void ApplyPendingValue() override;
    bool SetValueFromText(const char* text, bool notify) override;
    void GetValueText(char* out, int maxLength, int flag) override;
    void GetPendingText(char* out, int maxLength) override;
    bool ReadFromStream(CMyStreamReader* reader, int version) override;
    bool ReadFromParser(QVChunkDataParser* codec, int version, int mode, const char* name, bool useDefault) override;
    bool WriteToStream(CMyStreamWriter* writer) override;
    bool WriteToParser(QVChunkDataParser* codec, const char* name, bool force) override;

    void BindPort(CChunkInstance* owner, int index, int direction, int kind, int portIndex, CSynthModule* module,
                  const char* displayName);
    bool IsOutput() const { return m_direction == 1; }
    int GetKind() const { return m_kind; }
    int GetPortIndex() const { return m_portIndex; }
    const char* GetDisplayName() const { return m_displayName; }
    const std::vector<CSynthModule*>& GetConnectedModules() const { return m_modules; }
    CSynthModule* GetModule() const { return m_module; }
    int CountDistinctModules() const;
    const char* GetConnectionText() const { return m_text; }

    // False when the module has no output port or the connection would close a loop.
    bool Connect(CSynthModule* module, bool notify);
    bool Disconnect(CSynthModule* module, bool notify);
    // Drops a module that is going away from the resolved connections; the texts stay, so the
    // next resolution finds whatever the text names then.
    void ForgetModule(const CSynthModule* module);
    void ParseConnections(bool updateReverse);

private:
    void RebuildText();
    void RemoveBackLink(CSynthModule* from);

    char m_text[64] = {};
    char m_pendingText[64] = {};
    int m_direction = 0;
    int m_kind = 1;
    int m_portIndex = 0;
    const char* m_displayName = "";
    CSynthModule* m_module = nullptr;
    std::vector<CSynthModule*> m_modules;
};
