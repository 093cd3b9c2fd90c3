// The node that mirrors the engine's process-wide settings as parameters, so the editor binds
// them like preset parameters. Its values never travel with presets.
#pragma once
#include <string>

#include "presettree/ChunkInstance.h"
#include "presettree/Parameter.h"

class ISynthServices;
template <class Owner>
struct SParameterRow;

// Mirrors one engine setting; holds every parameter type (text settings keep their own text).
class CGlobalParameter : public CParameter
{
public:
    ~CGlobalParameter() override;

    uint32_t Bind(CChunkInstance* owner, int index) override;
    bool SetValue(float x, bool notify, bool force) override;
    bool SetValueFromText(const char* text, bool notify) override;
    void GetValueText(char* out, int maxLength, int flag) override;
    bool ReadFromStream(CMyStreamReader*, int) override { return false; }
    bool ReadFromParser(QVChunkDataParser*, int, int, const char*, bool) override { return false; }
    bool WriteToStream(CMyStreamWriter*) override { return false; }
    bool WriteToParser(QVChunkDataParser*, const char*, bool) override { return false; }

    bool HasText() const { return m_hasText; }
    // Takes the engine's present value without telling the engine or the owner.
    void LoadFromEngine();

private:
    ISynthServices* m_engine = nullptr;
    bool m_hasText = false;
    std::string m_text;
};

class CGlobalChunkInstance : public CChunkInstance
{
public:
    static constexpr int kParameterCount = 71;

    CGlobalChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                         const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CGlobalChunkInstance() override = default;

    void RegisterParameters() override;

private:
    CGlobalParameter m_parameters[kParameterCount];
    static const SParameterRow<CGlobalChunkInstance> kParameterRows[];
};

// The four-letter key of engine setting id 0..70, or null.
const char* GetGlobalParameterKey(int id);
void RegisterGlobalCreator();
