/*
 * Ties preset parameters to MIDI controllers and arms the learn request that the MIDI intake picks
 * up. Bindings are kept twice: in the preset tree's learn map, when there is a tree, and in a
 * packed array that GetMidiBinding lists by index. Bind and unbind go to the tree first and leave
 * the array alone when the parameter is not found there. The learn request crosses threads through
 * one atomic state.
 */
#include "engine/MidiSynthPlugin.h"

#include <cstring>
#include <thread>

#include "engine/GlobalMidiMappings.h"
#include "engine/MidiSynthEngine.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"

// ---------------------------------------------------------------------------------------------
// MIDI learn

void CMidiSynthPlugin::ArmMidiLearn(const char* dottedName, bool enabled)
{
    // Take the request from idle or armed; while the intake is taking one (a few instructions)
    // wait for it to hand it back.
    int state = m_learnState.load(std::memory_order_acquire);
    while (state == kLearnTaking || !m_learnState.compare_exchange_weak(state, kLearnWriting, std::memory_order_acquire))
    {
        // A failed exchange has already refreshed state, so a change between idle and armed just
        // tries again; the taking state needs a new load.
        if (state == kLearnTaking)
        {
            std::this_thread::yield();
            state = m_learnState.load(std::memory_order_acquire);
        }
    }
    std::snprintf(m_learnName, sizeof(m_learnName), "%s", dottedName ? dottedName : "");
    m_learnEnabled = enabled;
    // The release store publishes the name and flag written above it. A null or empty name ends in
    // idle, which cancels an armed request.
    m_learnState.store(m_learnName[0] ? kLearnArmed : kLearnIdle, std::memory_order_release);
}

bool CMidiSynthPlugin::BindMidiController(const char* dottedName, int controller, int channel)
{
    if (!dottedName || !*dottedName)
        return false;
    if (m_root)
    {
        CParameter* parameter = m_root->FindParameter(dottedName);
        if (!parameter || controller < 0 || controller >= kMidiLearnControllers || channel < 0 ||
            channel >= kMidiLearnChannels)
            return false;
        m_root->AddMidiLearnBinding(static_cast<int16_t>(controller), parameter, static_cast<int16_t>(channel), true);
    }
    // A name has one entry: binding it again overwrites controller and channel in place.
    for (int i = 0; i < m_bindingCount; ++i)
    {
        if (std::strcmp(m_bindings[i].name, dottedName) == 0)
        {
            m_bindings[i].controller = static_cast<int16_t>(controller);
            m_bindings[i].channel = static_cast<int16_t>(channel);
            return true;
        }
    }
    if (m_bindingCount >= kMaxBindings)
        return false;
    SBinding& b = m_bindings[m_bindingCount++];
    std::snprintf(b.name, sizeof(b.name), "%s", dottedName);
    b.controller = static_cast<int16_t>(controller);
    b.channel = static_cast<int16_t>(channel);
    return true;
}

bool CMidiSynthPlugin::UnbindMidiController(const char* dottedName)
{
    if (m_root)
    {
        CParameter* parameter = dottedName ? m_root->FindParameter(dottedName) : nullptr;
        int controller = 0, channel = 0, position = 0;
        if (!parameter || !m_root->FindMidiLearnBinding(parameter, &controller, &channel, &position))
            return false;
        m_root->RemoveMidiLearnBinding(static_cast<int16_t>(controller), parameter, static_cast<int16_t>(channel));
    }
    for (int i = 0; i < m_bindingCount; ++i)
    {
        if (std::strcmp(m_bindings[i].name, dottedName ? dottedName : "") == 0)
        {
            // Closing the gap keeps the order and the indices contiguous: removing entry 1 of 4
            // moves entries 2 and 3 to 1 and 2.
            for (int j = i; j + 1 < m_bindingCount; ++j)
                m_bindings[j] = m_bindings[j + 1];
            --m_bindingCount;
            return true;
        }
    }
    return false;
}

bool CMidiSynthPlugin::ClearMidiBindings()
{
    if (m_root)
        m_root->ClearMidiLearnMap(false);
    m_bindingCount = 0;
    return true;
}

bool CMidiSynthPlugin::GetMidiBinding(int index, char* name, int* controller, int* channel) const
{
    if (index < 0 || index >= m_bindingCount)
        return false;
    // The caller's buffer must hold 32 bytes.
    std::snprintf(name, 32, "%s", m_bindings[index].name);
    *controller = m_bindings[index].controller;
    *channel = m_bindings[index].channel;
    return true;
}
