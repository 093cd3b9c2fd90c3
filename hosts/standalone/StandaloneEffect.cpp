#include "hosts/standalone/StandaloneEffect.h"

#include <cstring>

#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"

void CSynthInstanceEffect::ProcessReplacing(float** inputs, float** outputs, int frames)
{
    (void)inputs;
    if (!m_synth)
    {
        std::memset(outputs[0], 0, sizeof(float) * static_cast<size_t>(frames));
        std::memset(outputs[1], 0, sizeof(float) * static_cast<size_t>(frames));
        return;
    }
    if (m_time)
        m_synth->SetTransportInfo(m_time->tempo.load(std::memory_order_relaxed), -1.0f, m_time->numerator,
                                  m_time->denominator);
    // The instance renders whole host blocks of the size Resume set; a device block of another size
    // (which a device should not deliver) is silence rather than a wrong render.
    m_synth->ProcessBlock(m_events, m_count, nullptr, nullptr, outputs[0], outputs[1], frames);
    m_events = nullptr;
    m_count = 0;
}

void CSynthInstanceEffect::Resume(int sampleRate, int blockFrames)
{
    if (!m_synth)
        return;
    (void)sampleRate;
    int adjusted = blockFrames, internal = 64;
    m_synth->GetHostBlockLayout(blockFrames, &adjusted, &internal);
    // Sub-blocks divide the device block: the engine's own size where it does, else the largest that does.
    int sub = internal;
    while (sub > 16 && blockFrames % sub != 0)
        sub /= 2;
    m_synth->SetBlockSize(blockFrames, sub);
    m_synth->StartPlayback(false, false, false);
    m_synth->SetSuspended(false);
}

void CSynthInstanceEffect::Suspend()
{
    // The render reads the flag under the tree lock.
    if (!m_synth)
        return;
    m_synth->LockPresetTree();
    m_synth->SetSuspended(true);
    m_synth->UnlockPresetTree();
}

void CSynthInstanceEffect::LockPresetTree()
{
    if (m_synth)
        m_synth->LockPresetTree();
}

void CSynthInstanceEffect::UnlockPresetTree()
{
    if (m_synth)
        m_synth->UnlockPresetTree();
}

int CSynthInstanceEffect::GetActiveVoiceCount()
{
    // Asked by the GUI thread: the voices are counted between blocks.
    if (!m_synth)
        return 0;
    // The sounding voices: the layers' occupied voice slots (the instance's total counts its voice pools).
    m_synth->LockPresetTree();
    int voices = 0;
    for (int i = 0; i < m_synth->GetLayerCount(); ++i)
        voices += m_synth->GetLayer(i)->GetActiveSlotCount();
    m_synth->UnlockPresetTree();
    return voices;
}
