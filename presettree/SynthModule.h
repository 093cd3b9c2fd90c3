// Secondary base of every routable module node: its ports, position and render order.
// The graph lives in the input ports' connection texts.
#pragma once
#include "foundation/Sortable.h"

class CChunkInstance;
class CModulePortParameter;
class CParameter;

class CSynthModule : public CSortable
{
public:
    static constexpr int kMaxInputs = 4;
    static constexpr int kMaxOutputs = 2;

    explicit CSynthModule(CChunkInstance* node) : m_node(node) {}
    ~CSynthModule() override = default;

    int Compare(const CSortable* other) const override;

    CChunkInstance* GetNode() const { return m_node; }
    const char* GetKey() const;
    int GetRenderOrder() const { return m_renderOrder; }
    void SetRenderOrder(int order) { m_renderOrder = order; }
    bool IsInRenderOrder() const { return m_renderOrder >= 0; }
    int GetInputCount() const { return m_inputCount; }
    int GetOutputCount() const { return m_outputCount; }
    CModulePortParameter* GetInputPort(int i) const;
    CParameter* GetInputLevelParameter(int i) const;
    CModulePortParameter* GetOutputPort(bool second = false) const { return m_outputs[second ? 1 : 0]; }
    bool IsOutputNode() const { return m_outputs[0] == nullptr; }
    // Display names of the ports ("Audio In", "Filter Out" ...); empty outside the ports.
    const char* GetInputName(int i) const;
    const char* GetOutputName(bool second = false) const;
    // Class code of the node: 12 every oscillator, 18 every filter, else its chunk type; 0 without a node.
    int GetModuleType() const;
    // For a filter or waveshaper the first source of input port 0; null otherwise or when it is empty.
    CSynthModule* GetFirstInputModule() const;
    // For an oscillator, filter, waveshaper or modulator the owner of the first input port that
    // lists it (the collection's modules in order, then the layer output); null otherwise or when
    // it feeds nothing.
    CSynthModule* GetFirstDestinationModule() const;
    // True when output port 0 feeds any module or any input port lists one.
    bool IsConnected() const;

    // Filled by the module node's parameter registration.
    void SetInputPort(int i, CModulePortParameter* port, CParameter* level, const char* name);
    void SetOutputPort(int i, CModulePortParameter* port, const char* name);
    void SetPositionParameters(CParameter* x, CParameter* y) { m_positionX = x; m_positionY = y; }
    CParameter* GetPositionXParameter() const { return m_positionX; }
    CParameter* GetPositionYParameter() const { return m_positionY; }

    // Copies from a module node of another type the parameters whose key and kind match: texts,
    // port connections and the position only in layer operations, values otherwise.
    // True when at least one parameter was taken.
    bool CopyParametersByKey(CChunkInstance* other);

    // True when target is reached from this module by following output connections.
    bool FeedsInto(const CSynthModule* target) const;

private:
    CChunkInstance* m_node;
    int m_renderOrder = -1;
    CParameter* m_positionX = nullptr;
    CParameter* m_positionY = nullptr;
    CModulePortParameter* m_inputs[kMaxInputs] = {};
    CParameter* m_inputLevels[kMaxInputs] = {};
    CModulePortParameter* m_outputs[kMaxOutputs] = {};
    int m_inputCount = 0;
    int m_outputCount = 0;
    const char* m_inputNames[kMaxInputs] = {};
    const char* m_outputNames[kMaxOutputs] = {};
};
