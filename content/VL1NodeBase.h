// Common form of the first generation's holder nodes: each node registers a fixed table of short
// ids, and each id's cell class follows its kind. The nodes hold a first-generation preset's values
// while the current tree takes them over; they never play.
#pragma once
#include <memory>
#include <utility>
#include <vector>

#include "dsp/ParameterScale.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "waves/WaveformParameter.h"

// Kinds: 'M' modulateable, 'W' waveform, 'V' vintage, 'P' plain, 'R' a field of a band record (plain),
// 'T' a plain type whose value says what kind of resource the next waveform cell refers to.
struct SVL1ParameterId
{
    const char* id;
    char kind;
};

namespace vl1
{
constexpr int kVintageKind = 68;
constexpr float kVintageAmount = 0.25f;

// A stored type of the first generation's oscillator or its built-in modulator. The waveform after
// it refers to a wavetable, a sample map, a sample or a noise number by that type, and to a
// single-cycle waveform for every other type; the waveform reads the kind while it is read, so the
// kind follows each stored type at once.
class CWaveTypeParameter : public CParameter
{
public:
    bool ReadFromParser(QVChunkDataParser* codec, int version, int mode, const char* name, bool useDefault) override
    {
        const bool read = CParameter::ReadFromParser(codec, version, mode, name, useDefault);
        const int type = GetPendingIntValue();
        m_kind.SetPendingValue((type == 5 || type == 7 || type == 8 || type == 9 ? type : 6) << kParameterStepShift);
        return read;
    }
    CParameter* GetKind() { return &m_kind; }

private:
    CParameter m_kind;  // never registered: only the waveform reads it
};
}  // namespace vl1

template <class Base>
class TVL1ChunkInstance : public Base
{
public:
    int GetSchemaCount() const { return int(m_cells.size()); }

protected:
    template <class... Args>
    TVL1ChunkInstance(const SVL1ParameterId* table, int count, Args&&... args)
        : Base(std::forward<Args>(args)...), m_table(table)
    {
        m_cells.reserve(size_t(count));
        for (int i = 0; i < count; ++i)
        {
            switch (table[i].kind)
            {
            case 'M': m_cells.push_back(std::make_unique<CModulateableParameter>()); break;
            case 'V': m_cells.push_back(std::make_unique<CVintageParameter>()); break;
            case 'W': m_cells.push_back(std::make_unique<CWaveformParameter>()); break;
            case 'T': m_cells.push_back(std::make_unique<vl1::CWaveTypeParameter>()); break;
            default: m_cells.push_back(std::make_unique<CParameter>()); break;
            }
        }
    }
    ~TVL1ChunkInstance() override
    {
        // Waveform cells drop their resource references before the node goes.
        for (size_t i = 0; i < m_cells.size(); ++i)
            if (m_table[i].kind == 'W')
                static_cast<CWaveformParameter*>(m_cells[i].get())->SetResource(nullptr);
    }

    // Adds the cells once, in table order.
    void RegisterCells()
    {
        if (this->m_registeredParameters != 0)
            return;
        CParameter* waveKind = nullptr;
        for (size_t i = 0; i < m_cells.size(); ++i)
        {
            CParameter* p = m_cells[i].get();
            switch (m_table[i].kind)
            {
            case 'T':
                waveKind = static_cast<vl1::CWaveTypeParameter*>(p)->GetKind();
                this->AddParameter(p, m_table[i].id);
                break;
            case 'W':
                this->AddWaveformParameter(static_cast<CWaveformParameter*>(p), m_table[i].id, waveKind);
                waveKind = nullptr;
                break;
            case 'V':
                this->AddVintageParameter(static_cast<CVintageParameter*>(p), m_table[i].id, vl1::kVintageKind,
                                          vl1::kVintageAmount);
                break;
            default: this->AddParameter(p, m_table[i].id); break;
            }
        }
        this->m_registeredParameters = this->GetParameterCount();
    }

    CParameter* Cell(int i) const { return i >= 0 && i < int(m_cells.size()) ? m_cells[size_t(i)].get() : nullptr; }

private:
    const SVL1ParameterId* m_table;
    std::vector<std::unique_ptr<CParameter>> m_cells;
};
