// The root's MIDI-learn map: cells of up to eight parameters per channel and controller, and
// the preset's own bindings in their stored form.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/Log.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterKinds.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/SynthServices.h"

namespace
{
// Holds the tree lock when the tree has one, so the audio thread never walks a changing cell.
struct STreeScope
{
    // A null lock is accepted and makes the scope do nothing.
    explicit STreeScope(CLock* lock) : m_lock(lock)
    {
        if (m_lock)
            m_lock->Enter();
    }
    ~STreeScope()
    {
        if (m_lock)
            m_lock->Leave();
    }
    // A copy would leave the lock a second time in its destructor.
    STreeScope(const STreeScope&) = delete;
    STreeScope& operator=(const STreeScope&) = delete;
    CLock* m_lock;
};

// Controller 0 can't be bound: adding, removing and rebuilding all refuse it here, although the
// map has a cell position for it.
bool ControllerInRange(int controller) { return controller >= 1 && controller <= 131; }
bool ChannelInRange(int channel) { return channel >= 0 && channel < kMidiLearnChannels; }

// Builds the stored name of a binding from its number in two hex digits: 26 gives M01A. Only the
// low byte is used, so numbers above 255 would repeat earlier names.
void EntryName(char* out, int number)
{
    std::snprintf(out, 8, "M0%02X", unsigned(number & 0xFF));
}

// A null cell holds nothing, which lets callers pass an unused map position directly.
bool Holds(const SMidiLearnCell* cell, const CParameter* p)
{
    for (int i = 0; cell && i < cell->count; ++i)
        if (cell->parameters[i] == p)
            return true;
    return false;
}

// Appends the parameter with the name the render's change messages carry.
void Bind(SMidiLearnCell* cell, CParameter* p)
{
    // The caller makes sure that fewer than eight parameters are bound and that this one is not
    // among them. The name is written first, while count still points at the free place.
    GetParameterMessagePath(p, cell->names[cell->count], int(sizeof(cell->names[cell->count])));
    cell->parameters[cell->count++] = p;
}
}  // namespace

// Returns the cell at a position that the caller has already range-checked, creating it on first
// use. The global flag applies only to a new cell; an existing one keeps its own.
SMidiLearnCell* CMasterChunkInstance::TakeCell(int controller, int channel, bool global)
{
    // A reference into the map, so the assignment below stores the new cell there.
    SMidiLearnCell*& cell = Cell(controller, channel);
    if (!cell)
    {
        cell = new SMidiLearnCell();
        cell->global = global;
    }
    return cell;
}

// Both callers hold the tree lock around this, since it deletes cells that a reader could be
// walking.
void CMasterChunkInstance::FreeCells(bool globalOnly)
{
    for (SMidiLearnCell*& cell : m_learnMap)
        if (cell && (!globalOnly || cell->global))
        {
            delete cell;
            cell = nullptr;
        }
}

// Binds a parameter to a controller in the live map and, unless the binding is global, also
// records it by path in m_pendingLearn. That list outlives the cells, and RebuildMidiLearnMap
// restores the preset's bindings from it.
void CMasterChunkInstance::AddMidiLearnBinding(int16_t controller, CParameter* parameter, int16_t channel, bool global)
{
    if (!ControllerInRange(controller) || !parameter || !ChannelInRange(channel))
        return;
    char path[32] = {};
    GetParameterIdPath(parameter, path, sizeof(path));
    // A preset holds at most the stored number of its own bindings; further ones are refused.
    if (!global && int(m_pendingLearn.size()) >= kMaxMidiLearnEntries)
    {
        LogText("MIDI learn: too many bindings, refused ", 2);
        LogLine(path, 2);
        return;
    }
    STreeScope scope(m_lock.get());
    SMidiLearnCell* cell = TakeCell(controller, channel, global);
    // A full cell is refused before the entry is recorded, so the list gains no binding that the
    // map did not take.
    if (cell->count >= 8)
        return;
    if (!Holds(cell, parameter))
        Bind(cell, parameter);
    cell->listType = parameter->IsListType();
    cell->global = global;
    if (global)
        return;
    SMidiLearnEntry entry;
    entry.controller = controller;
    entry.channel = channel;
    // The stored path has room for 31 characters and the terminator.
    StrCopy(entry.keyPath, path, 31);
    m_pendingLearn.push_back(entry);
}

void CMasterChunkInstance::RemoveMidiLearnBinding(int16_t controller, CParameter* parameter, int16_t channel)
{
    if (!ControllerInRange(controller) || !parameter || !ChannelInRange(channel))
        return;
    STreeScope scope(m_lock.get());
    SMidiLearnCell* cell = Cell(controller, channel);
    // This also covers a null cell, and it guarantees that the search below ends.
    if (!Holds(cell, parameter))
        return;
    int i = 0;
    while (cell->parameters[i] != parameter)
        ++i;
    // Closes the gap, moving parameters and names together because they share an index. Removing
    // place 1 of 3 moves place 2 down to 1 and clears place 2. A cell that becomes empty stays
    // allocated.
    for (; i + 1 < cell->count; ++i)
    {
        cell->parameters[i] = cell->parameters[i + 1];
        std::memcpy(cell->names[i], cell->names[i + 1], sizeof(cell->names[i]));
    }
    cell->parameters[--cell->count] = nullptr;
    cell->names[cell->count][0] = 0;
    // Global bindings were never entered in the preset's list, so there is nothing to erase.
    if (cell->global)
        return;
    char path[32] = {};
    GetParameterIdPath(parameter, path, sizeof(path));
    for (size_t e = 0; e < m_pendingLearn.size(); ++e)
        if (std::strncmp(m_pendingLearn[e].keyPath, path, 31) == 0)
        {
            m_pendingLearn.erase(m_pendingLearn.begin() + long(e));
            break;
        }
}

// Finds the first place where the parameter is bound, going through the channels in order and the
// controllers within each. Each output pointer may be null. A miss, or a null parameter, gives
// controller -1, channel 0 and position -1.
bool CMasterChunkInstance::FindMidiLearnBinding(CParameter* parameter, int* controller, int* channel,
                                                int* position) const
{
    for (size_t index = 0; parameter && index < m_learnMap.size(); ++index)
        if (const SMidiLearnCell* cell = m_learnMap[index])
            for (int i = 0; i < cell->count; ++i)
                if (cell->parameters[i] == parameter)
                {
                    if (controller)
                        *controller = int(index % kMidiLearnControllers);
                    if (channel)
                        *channel = int(index / kMidiLearnControllers);
                    if (position)
                        *position = i;
                    return true;
                }
    if (controller)
        *controller = -1;
    if (channel)
        *channel = 0;
    if (position)
        *position = -1;
    return false;
}

const SMidiLearnCell* CMasterChunkInstance::GetMidiLearnCell(int controller, int channel) const
{
    if (controller < 0 || controller >= kMidiLearnControllers || !ChannelInRange(channel))
        return nullptr;
    // An unused position gives null, just like one out of range.
    return m_learnMap[size_t(channel * kMidiLearnControllers + controller)];
}

const SMidiLearnCell* CMasterChunkInstance::GetMidiLearnCellAt(int index) const
{
    return (index >= 0 && index < int(m_learnMap.size())) ? m_learnMap[size_t(index)] : nullptr;
}

// The pointer goes into the vector and is valid only until the list next changes.
const SMidiLearnEntry* CMasterChunkInstance::GetPendingMidiLearnEntry(int i) const
{
    return (i >= 0 && i < int(m_pendingLearn.size())) ? &m_pendingLearn[size_t(i)] : nullptr;
}

// Empties the live cells only. The preset's entries in m_pendingLearn stay, so a later rebuild
// brings them back.
void CMasterChunkInstance::ClearMidiLearnMap(bool globalOnly)
{
    STreeScope scope(m_lock.get());
    FreeCells(globalOnly);
}

// Discards all cells and resolves the bindings again from paths to parameters. Global mappings go
// in first and so take their places in a cell before the preset's own. An entry whose path finds
// no parameter is skipped but stays in m_pendingLearn for a later rebuild.
void CMasterChunkInstance::RebuildMidiLearnMap()
{
    STreeScope scope(m_lock.get());
    FreeCells(false);
    if (const ISynthServices* engine = GetSynthServices())
    {
        const int count = std::min(engine->GetGlobalMidiMappingCount(), kGlobalMidiMappingSlots);
        for (int i = 0; i < count; ++i)
        {
            char path[256] = {};
            int16_t controller = 0, channel = 0;
            engine->GetGlobalMidiMapping(i, path, &controller, &channel);
            // Ends the text whatever the engine wrote into the buffer.
            path[255] = 0;
            CParameter* p = path[0] ? FindParameter(path) : nullptr;
            if (!p || !ControllerInRange(controller) || !ChannelInRange(channel))
                continue;
            SMidiLearnCell* cell = TakeCell(controller, channel, true);
            if (cell->count >= 8)
                continue;
            if (!Holds(cell, p))
                Bind(cell, p);
            cell->listType = p->IsListType();
            cell->global = true;
        }
    }
    for (const SMidiLearnEntry& e : m_pendingLearn)
    {
        char path[33] = {};
        StrCopy(path, e.keyPath, 31);
        CParameter* p = path[0] ? FindParameter(path) : nullptr;
        if (!p || !ControllerInRange(e.controller) || !ChannelInRange(e.channel))
            continue;
        SMidiLearnCell* cell = TakeCell(e.controller, e.channel, false);
        if (cell->count >= 8 || Holds(cell, p))
            continue;
        Bind(cell, p);
        cell->listType = p->IsListType();
    }
}

// Appends the stored entries to m_pendingLearn without touching the live map; RebuildMidiLearnMap
// has to run before they take effect. A missing parser or count reads as no bindings, and the
// result is still true.
bool CMasterChunkInstance::ReadMidiLearnEntries(QVChunkDataParser* parser)
{
    int16_t count = 0;
    if (!parser || !parser->GetShort("Mnum", &count))
        count = 0;
    for (int i = 0; i < count; ++i)
    {
        char name[8];
        EntryName(name, i + 1);
        const uint8_t* bytes = nullptr;
        int length = 0;
        // A missing or short entry is skipped and the later ones are still read. A longer one is
        // accepted and its extra bytes are ignored.
        if (!parser->GetBlob(name, &bytes, &length) || !bytes || length < int(sizeof(SMidiLearnEntry)))
            continue;
        if (int(m_pendingLearn.size()) >= kMaxMidiLearnEntries)
        {
            LogLine("MIDI learn: stored bindings beyond the limit are refused", 2);
            break;
        }
        SMidiLearnEntry entry;
        // Copied bytewise because the blob need not be aligned for the struct.
        std::memcpy(&entry, bytes, sizeof(entry));
        // The path comes from stored data and may lack its terminator.
        entry.keyPath[31] = 0;
        m_pendingLearn.push_back(entry);
    }
    return true;
}

// Stores the bindings from the live cells rather than from m_pendingLearn, so paths are taken anew
// from the parameters as they are now. Global cells are left out.
void CMasterChunkInstance::WriteMidiLearnEntries(QVChunkDataParser* parser)
{
    if (!parser)
        return;
    int number = 0;
    for (int channel = 0; channel < kMidiLearnChannels; ++channel)
        for (int controller = 1; controller <= 120; ++controller)
        {
            const SMidiLearnCell* cell = GetMidiLearnCell(controller, channel);
            if (!cell || cell->global)
                continue;
            // Stops at 255, the last number that EntryName can tell apart.
            for (int i = 0; i < cell->count && number < 255; ++i)
            {
                SMidiLearnEntry entry;
                entry.controller = int16_t(controller);
                entry.channel = int16_t(channel);
                GetParameterIdPath(cell->parameters[i], entry.keyPath, sizeof(entry.keyPath));
                char name[8];
                EntryName(name, ++number);
                parser->SetBlob(name, &entry, int(sizeof(entry)));
            }
        }
    // Written last, when the total is known; the reader uses it to ask for entries 1 up to this
    // number.
    parser->SetShort("Mnum", int16_t(number));
}
