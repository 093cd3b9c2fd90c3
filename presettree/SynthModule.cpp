#include "presettree/SynthModule.h"

#include <vector>

#include "presettree/ChunkInstance.h"
#include "presettree/ParameterKinds.h"

int CSynthModule::Compare(const CSortable* other) const
{
    const auto* o = dynamic_cast<const CSynthModule*>(other);
    const int theirs = o ? o->m_renderOrder : 0;
    return m_renderOrder > theirs ? 1 : (m_renderOrder < theirs ? -1 : 0);
}

const char* CSynthModule::GetKey() const { return m_node ? m_node->GetKey() : ""; }

CModulePortParameter* CSynthModule::GetInputPort(int i) const
{
    return (i >= 0 && i < m_inputCount) ? m_inputs[i] : nullptr;
}

CParameter* CSynthModule::GetInputLevelParameter(int i) const
{
    return (i >= 0 && i < m_inputCount) ? m_inputLevels[i] : nullptr;
}

void CSynthModule::SetInputPort(int i, CModulePortParameter* port, CParameter* level, const char* name)
{
    if (i < 0 || i >= kMaxInputs)
        return;
    m_inputs[i] = port;
    m_inputLevels[i] = level;
    m_inputNames[i] = name;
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
            const CModulePortParameter* port = m->m_outputs[o];
            if (!port)
                continue;
            for (const CSynthModule* next : port->GetConnectedModules())
            {
                if (next == target)
                    return true;
                stack.push_back(next);
            }
        }
    }
    return false;
}
