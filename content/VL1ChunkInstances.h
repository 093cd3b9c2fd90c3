// The first generation's holder nodes below the holder root: one class per legacy node kind, each
// registering the ids under which a first-generation preset stores its values.
#pragma once
#include "content/VL1NodeBase.h"
#include "presettree/ChunkTypes.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/FirstGenerationImport.h"

class CDriveCurveChunkInstance;

// Gives the node classes one constructor signature, so the layer's Add template can build any of
// them with the same arguments. The macro supplies no semicolon; each use adds its own.
#define VL1_NODE_CONSTRUCTOR(Class) \
    Class(CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name, \
          const char* shortName = nullptr, int layerIndex = 0)

// Oscillator node, built twice by the layer, under the keys "o1" and "o2". The TVL1ChunkInstance
// base owns its cells, so a pointer to one of them dies with the node.
class CVL1OscillatorChunkInstance : public TVL1ChunkInstance<CChunkInstance>, public ILegacyModuleKind
{
public:
    static constexpr int kParameterCount = 30;

    VL1_NODE_CONSTRUCTOR(CVL1OscillatorChunkInstance);
    ~CVL1OscillatorChunkInstance() override;
    // RegisterCells returns at once when the node already has registered parameters, so a repeated
    // call adds no second set of ids.
    void RegisterParameters() override { RegisterCells(); }

    // Module kind by the legacy type "t1": 0-4 and 6 a basic oscillator "ob", 8 a wavetable oscillator
    // "ow"; other types have no current module.
    void GetModuleKey(char* out, int index) const override;
    void GetModulatorKey(char* out, int index) const override;
    int GetCurrentChunkType() const override;
    // Does not look at "t1": the answer is the same chunk type for every legacy type.
    int GetModulatorChunkType() const override { return CT_MODULATOR; }
    int GetLegacyType() const;

private:
    // Position in the id table counted from 0, the way Cell() counts, so 7 means the eighth entry.
    // An id inserted ahead of it shifts the position, and this number has to follow.
    static constexpr int kTypeIndex = 7;  // "t1"
};

// Filter node, built as "f1" and "f2". It answers through two interfaces, one for the module kind
// and one for filter type and slope, so a caller can ask without knowing this class.
class CVL1FilterChunkInstance : public TVL1ChunkInstance<CChunkInstance>, public ILegacyModuleKind, public ILegacyFilterTypes
{
public:
    static constexpr int kParameterCount = 10;

    VL1_NODE_CONSTRUCTOR(CVL1FilterChunkInstance);
    ~CVL1FilterChunkInstance() override;
    void RegisterParameters() override { RegisterCells(); }

    // Module kind by the legacy type "ft" (0-12); outside that range no module key, and the type
    // operations answer the legacy type itself.
    void GetModuleKey(char* out, int index) const override;
    int GetCurrentChunkType() const override;
    int GetCurrentFilterType() const override;
    int GetCurrentFilterSlope() const;
    int GetCurrentSlope() const override { return GetCurrentFilterSlope(); }
    int GetLegacyType() const;

private:
    // Counted from 0 like the oscillator's index: 3 is the fourth entry of the filter's table.
    static constexpr int kTypeIndex = 3;  // "ft"
};

// One class serves four envelopes, "e1" to "e4". The key alone tells them apart in a path, so
// "e3at" asks the "e3" node for "at".
class CVL1ADSREnvelopeChunkInstance : public TVL1ChunkInstance<CChunkInstance>
{
public:
    static constexpr int kParameterCount = 15;

    VL1_NODE_CONSTRUCTOR(CVL1ADSREnvelopeChunkInstance);
    ~CVL1ADSREnvelopeChunkInstance() override;
    void RegisterParameters() override { RegisterCells(); }
};

class CVL1LFOChunkInstance : public TVL1ChunkInstance<CChunkInstance>
{
public:
    static constexpr int kParameterCount = 17;

    VL1_NODE_CONSTRUCTOR(CVL1LFOChunkInstance);
    ~CVL1LFOChunkInstance() override;
    void RegisterParameters() override { RegisterCells(); }
};

// The path "arns" reaches this node as "ns", and the layer's version upgrade relies on that id to
// correct a stored 16.
class CVL1ArpeggiatorChunkInstance : public TVL1ChunkInstance<CChunkInstance>
{
public:
    static constexpr int kParameterCount = 298;

    VL1_NODE_CONSTRUCTOR(CVL1ArpeggiatorChunkInstance);
    ~CVL1ArpeggiatorChunkInstance() override;
    void RegisterParameters() override { RegisterCells(); }

    // The character of step s (0-31) in the array with the given letter.
    static char StepCharacter(char array, int step);
};

class CVL1LoFiChunkInstance : public TVL1ChunkInstance<CChunkInstance>
{
public:
    static constexpr int kParameterCount = 7;

    VL1_NODE_CONSTRUCTOR(CVL1LoFiChunkInstance);
    ~CVL1LoFiChunkInstance() override;
    void RegisterParameters() override { RegisterCells(); }
};

// Unlike the other nodes in this header it derives from the container base, so it can have
// children of its own. It also keeps a direct pointer to its drive curve.
class CVL1DistortionChunkInstance : public TVL1ChunkInstance<CContainerChunkInstance>
{
public:
    static constexpr int kParameterCount = 15;

    VL1_NODE_CONSTRUCTOR(CVL1DistortionChunkInstance);
    ~CVL1DistortionChunkInstance() override;
    void RegisterParameters() override { RegisterCells(); }

    // Returns the bare pointer without adding a reference, and null while no curve has been set.
    CDriveCurveChunkInstance* GetCurve() const { return m_curve; }

private:
    CDriveCurveChunkInstance* m_curve = nullptr;
};

class CVL1EnsembleChunkInstance : public TVL1ChunkInstance<CChunkInstance>
{
public:
    static constexpr int kParameterCount = 17;

    VL1_NODE_CONSTRUCTOR(CVL1EnsembleChunkInstance);
    ~CVL1EnsembleChunkInstance() override;
    void RegisterParameters() override { RegisterCells(); }
};

class CVL1PhaserChunkInstance : public TVL1ChunkInstance<CChunkInstance>
{
public:
    static constexpr int kParameterCount = 15;

    VL1_NODE_CONSTRUCTOR(CVL1PhaserChunkInstance);
    ~CVL1PhaserChunkInstance() override;
    void RegisterParameters() override { RegisterCells(); }
};

class CVL1EQChunkInstance : public TVL1ChunkInstance<CChunkInstance>
{
public:
    static constexpr int kParameterCount = 19;

    VL1_NODE_CONSTRUCTOR(CVL1EQChunkInstance);
    ~CVL1EQChunkInstance() override;
    void RegisterParameters() override { RegisterCells(); }
};

// Has no accessor for single values; code reaches them by path, the key "vo" followed by the
// cell's id.
class CVL1VocoderChunkInstance : public TVL1ChunkInstance<CChunkInstance>
{
public:
    static constexpr int kParameterCount = 25;

    VL1_NODE_CONSTRUCTOR(CVL1VocoderChunkInstance);
    ~CVL1VocoderChunkInstance() override;
    void RegisterParameters() override { RegisterCells(); }
};

class CVL1TremoloChunkInstance : public TVL1ChunkInstance<CChunkInstance>
{
public:
    static constexpr int kParameterCount = 9;

    VL1_NODE_CONSTRUCTOR(CVL1TremoloChunkInstance);
    ~CVL1TremoloChunkInstance() override;
    void RegisterParameters() override { RegisterCells(); }
};

class CVL1ChorusChunkInstance : public TVL1ChunkInstance<CChunkInstance>
{
public:
    static constexpr int kParameterCount = 15;

    VL1_NODE_CONSTRUCTOR(CVL1ChorusChunkInstance);
    ~CVL1ChorusChunkInstance() override;
    void RegisterParameters() override { RegisterCells(); }
};

class CVL1ReverbChunkInstance : public TVL1ChunkInstance<CChunkInstance>
{
public:
    static constexpr int kParameterCount = 25;

    VL1_NODE_CONSTRUCTOR(CVL1ReverbChunkInstance);
    ~CVL1ReverbChunkInstance() override;
    void RegisterParameters() override { RegisterCells(); }
};

class CVL1EchoChunkInstance : public TVL1ChunkInstance<CChunkInstance>
{
public:
    static constexpr int kParameterCount = 17;

    VL1_NODE_CONSTRUCTOR(CVL1EchoChunkInstance);
    ~CVL1EchoChunkInstance() override;
    void RegisterParameters() override { RegisterCells(); }
};

// A further effect would need a class like this one with its own id table, and an Add line in the
// layer's constructor under an unused two-character key.
class CVL1CompressorChunkInstance : public TVL1ChunkInstance<CChunkInstance>
{
public:
    static constexpr int kParameterCount = 7;

    VL1_NODE_CONSTRUCTOR(CVL1CompressorChunkInstance);
    ~CVL1CompressorChunkInstance() override;
    void RegisterParameters() override { RegisterCells(); }
};
