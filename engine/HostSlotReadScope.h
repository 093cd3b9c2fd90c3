// Reads of the host slots' targets beside the render. The targets are nodes of the tree, which a
// load on the engine's worker replaces and frees: their readers hold the tree beside the render,
// as the editor's idle pass does, so a load waits for them and the render plays on. A thread a
// host renders on only tries it, and reads no slot when it does not get it.
#pragma once
#include "engine/MidiSynthPlugin.h"

class CSlotReadScope
{
public:
    CSlotReadScope(CMidiSynthPlugin* synth, bool wait) : m_lock(synth ? &synth->GetTreeLock() : nullptr)
    {
        if (m_lock && wait)
            m_lock->EnterBeside();
        else if (m_lock && !m_lock->TryEnterBeside())
            m_lock = nullptr, m_held = false;
    }
    ~CSlotReadScope()
    {
        if (m_lock)
            m_lock->LeaveBeside();
    }
    CSlotReadScope(const CSlotReadScope&) = delete;
    CSlotReadScope& operator=(const CSlotReadScope&) = delete;
    // False only when the lock was tried and not got; without an instance there is nothing to hold.
    bool IsHeld() const { return m_held; }

private:
    CLock* m_lock;
    bool m_held = true;
};
