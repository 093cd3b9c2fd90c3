/*
 * Gives a module node its place in the routing graph: slots for input and output ports, a render
 * order and queries over the connections. The node's registration fills the slots through
 * SetInputPort and SetOutputPort, and the getters here read them with range checks. Questions
 * about what a module feeds go one of two ways, through the parent collection's scan of input
 * ports or along the connection lists of the output ports. CopyParametersByKey carries settings
 * over from another node by matching parameter ids.
 */
#include "presettree/SynthModule.h"

#include <vector>

#include "presettree/ChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModuleCollection.h"

// Orders by render order: 3 against 1 gives 1, equal orders give 0. An object that is not a
// CSynthModule counts as order 0.
int CSynthModule::Compare(const CSortable* other) const
{
    const auto* o = dynamic_cast<const CSynthModule*>(other);
    const int theirs = o ? o->m_renderOrder : 0;
    return m_renderOrder > theirs ? 1 : (m_renderOrder < theirs ? -1 : 0);
}

const char* CSynthModule::GetKey() const { return m_node ? m_node->GetKey() : ""; }

// The bound is m_inputCount, not kMaxInputs, and a slot below the count may still be null, so
// callers must test the result.
CModulePortParameter* CSynthModule::GetInputPort(int i) const
{
    return (i >= 0 && i < m_inputCount) ? m_inputs[i] : nullptr;
}

CParameter* CSynthModule::GetInputLevelParameter(int i) const
{
    return (i >= 0 && i < m_inputCount) ? m_inputLevels[i] : nullptr;
}

const char* CSynthModule::GetInputName(int i) const
{
    // A slot registered without a name also yields an empty string, so callers never receive null.
    const char* name = (i >= 0 && i < m_inputCount) ? m_inputNames[i] : nullptr;
    return name ? name : "";
}

const char* CSynthModule::GetOutputName(bool second) const
{
    const int i = second ? 1 : 0;
    const char* name = i < m_outputCount ? m_outputNames[i] : nullptr;
    return name ? name : "";
}

int CSynthModule::GetModuleType() const { return m_node ? GetModuleClass(m_node) : 0; }

CSynthModule* CSynthModule::GetFirstInputModule() const
{
    const int type = GetModuleType();
    if (type != CT_FILTER && type != CT_WAVESHAPER)
        return nullptr;
    const CModulePortParameter* port = GetInputPort(0);
    if (!port || port->GetConnectedModules().empty())
        return nullptr;
    // Sources keep the port's connection order, so this is the one that was listed first.
    return port->GetConnectedModules().front();
}

CSynthModule* CSynthModule::GetFirstDestinationModule() const
{
    const int type = GetModuleType();
    if (type != CT_OSCILLATOR && type != CT_FILTER && type != CT_WAVESHAPER && type != CT_MODULATOR)
        return nullptr;
    // The destination is looked up among the siblings, so a node whose parent is not a module
    // collection has none.
    auto* collection = m_node ? dynamic_cast<CSynthModuleCollectionChunkInstance*>(m_node->GetParent()) : nullptr;
    if (!collection)
        return nullptr;
    std::vector<CModulePortParameter*> ports;
    // The cast only satisfies the parameter type; the scan compares the pointer and does not
    // change the module.
    collection->GetInputPortsFedBy(const_cast<CSynthModule*>(this), ports);
    return ports.empty() ? nullptr : ports.front()->GetModule();
}

bool CSynthModule::IsConnected() const
{
    if (m_outputs[0] && !m_outputs[0]->GetConnectedModules().empty())
        return true;
    for (int i = 0; i < m_inputCount; ++i)
        if (m_inputs[i] && !m_inputs[i]->GetConnectedModules().empty())
            return true;
    return false;
}

// Indexes outside the array are ignored. The name pointer is stored without copying the text, so
// the text must outlive this module.
void CSynthModule::SetInputPort(int i, CModulePortParameter* port, CParameter* level, const char* name)
{
    if (i < 0 || i >= kMaxInputs)
        return;
    m_inputs[i] = port;
    m_inputLevels[i] = level;
    m_inputNames[i] = name;
    // The count is the highest index used plus one. Registering index 2 first makes it 3 and
    // leaves slots 0 and 1 null, which is why loops up to the count test each port.
    if (i + 1 > m_inputCount)
        m_inputCount = i + 1;
}

void CSynthModule::SetOutputPort(int i, CModulePortParameter* port, const char* name)
{
    if (i < 0 || i >= kMaxOutputs)
        return;
    m_outputs[i] = port;
    m_outputNames[i] = name;
    if (i + 1 > m_outputCount)
        m_outputCount = i + 1;
}

// The starting module is not compared with the target, so asking whether a module feeds into
// itself is true only when a cycle leads back to it.
bool CSynthModule::FeedsInto(const CSynthModule* target) const
{
    if (!target)
        return false;
    // Depth-first walk over the output lists; each module is visited once, so cycles end.
    std::vector<const CSynthModule*> stack{this};
    std::vector<const CSynthModule*> seen;
    while (!stack.empty())
    {
        const CSynthModule* m = stack.back();
        stack.pop_back();
        bool visited = false;
        for (const CSynthModule* s : seen)
            visited = visited || s == m;
        if (visited)
            continue;
        seen.push_back(m);
        for (int o = 0; o < kMaxOutputs; ++o)
        {
            // Both outputs are followed, and null slots are skipped because a module may have
            // registered fewer than kMaxOutputs.
            const CModulePortParameter* port = m->m_outputs[o];
            if (!port)
                continue;
            for (const CSynthModule* next : port->GetConnectedModules())
            {
                if (next == target)
                    return true;
                // A module can be pushed several times before it is visited; the test against seen
                // discards the repeats when they are popped.
                stack.push_back(next);
            }
        }
    }
    return false;
}

bool CSynthModule::CopyParametersByKey(CChunkInstance* other)
{
    if (!m_node || !other)
        return false;
    // Read once before the loop, this flag decides for the whole copy whether connections and
    // position are taken along.
    const bool portCopy = CChunkInstance::GetLayerOperationFlag();
    bool taken = false;
    for (int i = 0; i < m_node->GetParameterCount(); ++i)
    {
        CParameter* mine = m_node->GetParameter(i);
        CParameter* theirs = other->FindParameter(mine->GetId());
        // An id present on both sides with different types is skipped, since the value of one kind
        // has no meaning for the other.
        if (!theirs || theirs->GetType() != mine->GetType())
            continue;
        if (mine->GetType() == PT_STRING)
        {
            auto* a = dynamic_cast<CStringParameter*>(mine);
            auto* b = dynamic_cast<CStringParameter*>(theirs);
            // Text goes straight into the value here, while ports and numbers below are only set
            // as pending.
            if (a && b)
                a->SetValueFromText(b->GetText(), false);
        }
        else if (mine->GetType() == PT_MODULE_PORT)
        {
            auto* a = dynamic_cast<CModulePortParameter*>(mine);
            auto* b = dynamic_cast<CModulePortParameter*>(theirs);
            if (!portCopy || !a || !b)
                continue;
            // An output port gets an empty text because its list is derived from the input ports
            // that name the module.
            a->SetPendingText(b->IsOutput() ? "" : b->GetConnectionText(), kCurrentPresetVersion);
        }
        else
        {
            // Without the flag this module keeps its own position, so changing its kind does not
            // move it.
            if ((mine == m_positionX || mine == m_positionY) && !portCopy)
                continue;
            mine->SetPendingValue(theirs->GetPendingValue());
        }
        taken = true;
    }
    return taken;
}
