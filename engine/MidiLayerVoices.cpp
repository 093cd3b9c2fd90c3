// The layer's voice allocator: slots of unison voices sized by the polyphony, the note records
// of held and released notes, the choice of a slot to steal, and the start and release of notes.
#include "engine/MidiLayer.h"

#include <algorithm>

#include "engine/ComplexMidiSynth.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/VoiceModules.h"
#include "presettree/ModulationSource.h"

// Divides the polyphony into whole groups of unison voices, since a slot holds a full group.
// unisonCount counts the extra voices, so 2 makes groups of 3, and a polyphony of 16 then gives 16
// / 3 = 5 slots before the cap of kMaxSlots / group. Mono, or a polyphony smaller than one group,
// still gets one slot.
int CMidiLayer::SlotCountFor(int polyphony, bool mono, int unisonCount)
{
    const int group = std::clamp(unisonCount, 0, kMaxUnison - 1) + 1;
    const int n = polyphony / group;
    return (n < 1 || mono) ? 1 : std::min(n, kMaxSlots / group);
}

// The pool never falls below 8 voices: groups of 3 in mono need 3, but 8 are kept. SetPolyphony
// indexes the pool with group * k + u, and this size covers that for every slot.
int CMidiLayer::VoicePoolSize(int polyphony, bool mono, int unisonCount)
{
    const int group = std::clamp(unisonCount, 0, kMaxUnison - 1) + 1;
    return std::max(8, group * SlotCountFor(polyphony, mono, unisonCount));
}

// The caller owns the returned voice until it is put in m_voices. The generators are attached
// before the sample rate and the reset, so both are applied to a voice that has its full set.
CComplexMidiSynth* CMidiLayer::MakeVoice(int index)
{
    auto* voice = new CComplexMidiSynth(m_sampleRate, m_engine, m_instance, this, index, 0);
    for (CModulationSourceChunkInstance* node : m_generatorNodes)
        voice->AddGenerator(CreateVoiceSource(node, m_instance, this, voice));
    voice->SetSampleRate(m_sampleRate);
    voice->Reset();
    return voice;
}

// Makes the voices numbered build.from to build.size - 1 and leaves them in build.built for
// PlaceVoicePool to hand over. When the pool shrinks or keeps its size, nothing is built.
void CMidiLayer::BuildVoicesAside(SVoicePoolBuild& build)
{
    // The layer's modules and generators change only under the whole lock, which the builder
    // keeps out; a voice built here is not yet the render's.
    build.built.reserve(static_cast<size_t>(std::max(0, build.size - build.from)));
    for (int index = build.from; index < build.size; ++index)
        build.built.push_back(MakeVoice(index));
}

bool CMidiLayer::PlaceVoicePool(SVoicePoolBuild& build)
{
    // Another build (or an offline block) moved the pool since the look: what was built stays
    // unused, and the settings' pool is made in place below as before.
    if (static_cast<int>(m_voices.size()) != build.from)
        return false;
    if (!build.built.empty())
    {
        m_voices.reserve(m_voices.size() + build.built.size());
        m_voices.insert(m_voices.end(), build.built.begin(), build.built.end());
        // m_voices holds these voices now, so the build must not keep a second set of pointers to
        // them.
        build.built.clear();
    }
    // Voices past the new pool leave the slots with the pool's rebuild (the caller's
    // UpdatePolyphony(true), under the same hold), and are freed after the lock.
    while (static_cast<int>(m_voices.size()) > build.size)
    {
        // Taken from the back, so the remaining voices keep the positions they were built for.
        build.freed.push_back(m_voices.back());
        m_voices.pop_back();
    }
    return true;
}

// Sizes the pool, deals its voices out to the slots and drops all notes. After a successful
// PlaceVoicePool for the same settings the pool already has its size, and neither loop below
// allocates or deletes a voice.
void CMidiLayer::SetPolyphony(int polyphony, bool mono, int unisonCount)
{
    m_allResting = false;
    unisonCount = std::clamp(unisonCount, 0, kMaxUnison - 1);
    m_mono = mono;
    m_unisonCount = unisonCount;
    const int group = unisonCount + 1;
    const int n = SlotCountFor(polyphony, mono, unisonCount);
    const int size = VoicePoolSize(polyphony, mono, unisonCount);

    while (static_cast<int>(m_voices.size()) < size)
        m_voices.push_back(MakeVoice(static_cast<int>(m_voices.size())));
    while (static_cast<int>(m_voices.size()) > size)
    {
        delete m_voices.back();
        m_voices.pop_back();
    }

    m_activeSlots = 0;
    m_head = m_tail = nullptr;
    m_activeNoteCount = 0;
    m_slotCount = n;
    // Runs over all kMaxSlots and not just the first n, so that slots past the new count lose
    // their pointers to voices that may have been deleted above.
    for (int k = 0; k < kMaxSlots; ++k)
    {
        SVoiceSlot& slot = m_slots[k];
        slot.record = nullptr;
        for (int u = 0; u < kMaxUnison; ++u)
            slot.voices[u] = nullptr;
        if (k >= n)
            continue;
        for (int u = 0; u < group; ++u)
        {
            // A slot takes consecutive voices: with groups of 3, slot 2 gets voices 6, 7 and 8.
            CComplexMidiSynth* voice = m_voices[group * k + u];
            voice->SetUnisonIndex(u);
            voice->SetVoiceIndex(group * k + u);
            voice->Stop(true);
            slot.voices[u] = voice;
        }
    }
    ResetNoteRecords();
    SetCurrentSlot(&m_slots[0]);
}

// ---------------------------------------------------------------------------------------------
// Note records and slots

void CMidiLayer::ResetNoteRecords()
{
    // The records form a closed ring: & 127 wraps the ends, so record 0 has 127 before it and
    // record 127 has 0 after it. The notes in use are the m_activeNoteCount records from m_head to
    // m_tail along next, and the rest of the ring is free. A channel of -1 marks a free record.
    for (int k = 0; k < 128; ++k)
    {
        SNoteRecord& r = m_records[k];
        r.previous = &m_records[(k + 127) & 127];
        r.next = &m_records[(k + 1) & 127];
        r.slot = nullptr;
        r.index = static_cast<int16_t>(k);
        r.note = -1;
        r.velocity = 0;
        r.layerIndex = static_cast<int16_t>(m_layerIndex);
        r.channel = -1;
    }
    m_head = m_tail = nullptr;
    m_activeNoteCount = 0;
    for (int c = 0; c < 16; ++c)
        m_lowest[c] = m_highest[c] = nullptr;
}

// Makes a slot the source of the layer's per-voice modulation values and copies them from its
// first voice at once. A null slot gives zeros.
void CMidiLayer::SetCurrentSlot(SVoiceSlot* slot)
{
    m_currentSlot = slot;
    CComplexMidiSynth* voice = slot ? slot->voices[0] : nullptr;
    for (int n = kFirstVoiceSource; n < static_cast<int>(m_sourceIds.size()) && n < SModulationValues::kCount; ++n)
        m_modulationValues.values[n] = voice ? voice->GetSourceValue(n) : SModulationValues::Zero();
    // Only the instance's first layer passes its values on. Comparing the pointer as well as the
    // index keeps out a layer that carries index 0 but does not hold that place.
    if (m_instance && m_layerIndex == 0 && m_instance->GetLayerCount() > 0 && m_instance->GetLayer(0) == this)
        m_instance->CopyModulationSources(m_sources, &m_modulationValues);
}

void CMidiLayer::RecomputeLowHigh(int channel)
{
    if (channel < 0 || channel > 15)
        return;
    const SNoteRecord* low = nullptr;
    const SNoteRecord* high = nullptr;
    // 128 and -1 lie just outside the MIDI notes 0 to 127, so the first record replaces both. An
    // empty run leaves both pointers null.
    int lowNote = 128, highNote = -1;
    const SNoteRecord* r = m_head;
    // The ring has no null end, so the count is what stops the walk.
    for (int i = 0; r && i < m_activeNoteCount; ++i, r = r->next)
    {
        if (r->note > highNote)
        {
            highNote = r->note;
            high = r;
        }
        if (r->note < lowNote)
        {
            lowNote = r->note;
            low = r;
        }
    }
    m_lowest[channel] = low;
    m_highest[channel] = high;
}

// Takes a record out of the run of notes in use but not out of the ring, so StartNote can use it
// again. Null and already free records are ignored, which lets the steal code pass a slot's record
// unchecked.
void CMidiLayer::FreeNoteRecord(SNoteRecord* record)
{
    if (!record || record->channel < 0 || m_activeNoteCount <= 0)
        return;
    const int channel = record->channel;
    // In mono, several held records can point at one slot while the slot points at its latest
    // owner. Only that owner may clear the link.
    if (record->slot && record->slot->record == record)
        record->slot->record = nullptr;
    --m_activeNoteCount;
    record->note = -1;
    record->velocity = 0;
    record->slot = nullptr;
    record->channel = -1;
    if (m_activeNoteCount == 0)
    {
        m_head = m_tail = nullptr;
    }
    else if (record == m_tail)
    {
        m_tail = record->previous;
    }
    else if (record == m_head)
    {
        m_head = record->next;
    }
    else if (m_tail->next != record)
    {
        // A record from the middle moves to just behind the tail: the run A B C followed by a free
        // D becomes the run A C followed by B and D, and the next note takes B. The head and tail
        // cases need no relinking, because moving m_head or m_tail already puts the record outside
        // the run.
        record->previous->next = record->next;
        record->next->previous = record->previous;
        SNoteRecord* after = m_tail->next;
        record->previous = m_tail;
        record->next = after;
        m_tail->next = record;
        after->previous = record;
    }
    RecomputeLowHigh(channel);
}

// Compares with what the slot's first voice is playing, not with the record's own note, and skips
// voices already released. If a note is held twice, the older one is found first, because new
// records join at the tail.
int CMidiLayer::FindHeldNote(int note, int channel) const
{
    const SNoteRecord* r = m_head;
    for (int i = 0; r && i < m_activeNoteCount; ++i, r = r->next)
    {
        if (!r->slot || !r->slot->voices[0])
            continue;
        const CComplexMidiSynth* voice = r->slot->voices[0];
        if (voice->GetNote() == note && voice->GetMidiChannel() == channel && voice->GetVoiceState() == kNoteHeld)
            return r->index;
    }
    return -1;
}

bool CMidiLayer::IsInZone(int note, int velocity) const
{
    if (note < m_settings.keyZoneLow || note > m_settings.keyZoneHigh)
        return false;
    // A velocity with bit 0x8000 set skips the velocity range; the key range above still applies.
    if (velocity & 0x8000)
        return true;
    return velocity >= m_settings.velocityZoneLow && velocity <= m_settings.velocityZoneHigh;
}

// Keeps the slots in the order they were given out, oldest first: a stolen slot goes to the end as
// the newest.
void CMidiLayer::MoveSlotToEnd(int index)
{
    const int last = m_slotCount - 1;
    if (index < 0 || index >= last)
        return;
    RotateSlot(index, last);
    // RotateSlot relinks the shifted slots but not the moved one. Without this, FreeNoteRecord
    // would look in the wrong slot and leave the moved one pointing at a freed record.
    if (m_slots[last].record)
        m_slots[last].record->slot = &m_slots[last];
}

// Shifts the slots after index down by one and puts the moved one at last: A B C D with index 1
// and last 3 becomes A C D B. Records and m_currentSlot hold slot addresses, so they must follow
// the contents; a current slot on C goes from position 2 to 1.
void CMidiLayer::RotateSlot(int index, int last)
{
    const SVoiceSlot moved = m_slots[index];
    SVoiceSlot* current = m_currentSlot;
    for (int k = index; k < last; ++k)
    {
        m_slots[k] = m_slots[k + 1];
        if (m_slots[k].record)
            m_slots[k].record->slot = &m_slots[k];
    }
    m_slots[last] = moved;
    if (current == &m_slots[index])
        m_currentSlot = &m_slots[last];
    else if (current > &m_slots[index] && current <= &m_slots[last])
        m_currentSlot = current - 1;
}

int CMidiLayer::ChooseStealSlot(int note)
{
    const int n = m_slotCount;
    int highest = 0, lowest = 0;
    int highNote = -1, lowNote = 128;
    for (int k = 0; k < n; ++k)
    {
        const int v = m_slots[k].voices[0]->GetNote();
        if (v > highNote)
        {
            highNote = v;
            highest = k;
        }
        if (v < lowNote)
        {
            lowNote = v;
            lowest = k;
        }
    }
    // Slot order is age, so n - 1 is the newest slot and 0 the oldest. Mode 4 takes the oldest
    // released slot; mode 5 prefers a released one with the same note, then any released one. Both
    // fall back to the oldest when every note is held.
    switch (m_settings.stealMode)
    {
    case 1:
        return n - 1;
    case 2:
        return highest;
    case 3:
        return lowest;
    case 4:
        for (int k = 0; k < n; ++k)
            if (m_slots[k].voices[0]->GetVoiceState() == kNoteReleased)
                return k;
        return 0;
    case 5:
        for (int k = 0; k < n; ++k)
            if (m_slots[k].voices[0]->GetVoiceState() == kNoteReleased && m_slots[k].record &&
                m_slots[k].record->note == note)
                return k;
        for (int k = 0; k < n; ++k)
            if (m_slots[k].voices[0]->GetVoiceState() == kNoteReleased)
                return k;
        return 0;
    default:
        return 0;
    }
}

SVoiceSlot* CMidiLayer::AllocateSlot(int channel, int note)
{
    const int c = GetMidiChannelSetting();
    const int n = m_mono ? 1 : m_slotCount;
    if (m_mono && c > 16)
    {
        SNoteRecord* r = m_head;
        for (int i = 0; r && i < m_activeNoteCount; ++i, r = r->next)
        {
            if (r->channel == channel && r->slot && r != m_tail)
            {
                SVoiceSlot* slot = r->slot;
                // A released note is finished, so its record goes. A held one keeps its record, so
                // that ReleaseNote can return to it. The slot was read first because freeing
                // clears r->slot.
                if (slot->voices[0]->GetVoiceState() == kNoteReleased)
                    FreeNoteRecord(r);
                return slot;
            }
        }
        if (m_activeSlots < n)
            return &m_slots[m_activeSlots++];
        const int index = ChooseStealSlot(note);
        SNoteRecord* stolen = m_slots[index].record;
        MoveSlotToEnd(index);
        FreeNoteRecord(stolen);
        return &m_slots[m_slotCount - 1];
    }
    if (m_activeSlots < n)
        return &m_slots[m_activeSlots++];
    if (m_mono)
    {
        SVoiceSlot* slot = &m_slots[0];
        if (slot->record && slot->voices[0]->GetVoiceState() == kNoteReleased)
            FreeNoteRecord(slot->record);
        return slot;
    }
    const int index = ChooseStealSlot(note);
    // Read before the move, because afterwards this index names a different slot.
    SNoteRecord* stolen = m_slots[index].record;
    MoveSlotToEnd(index);
    FreeNoteRecord(stolen);
    return &m_slots[m_slotCount - 1];
}

void CMidiLayer::StartNote(const SNoteEvent& event)
{
    const int note = event.data1;
    const int channel = event.status & kMidiChannelMask;
    const int group = m_unisonCount + 1;
    // In this mode a note that is still sounding is started again in its own slot, with no new
    // record and no steal.
    if (!m_mono && m_settings.stealMode == 5)
    {
        for (int k = 0; k < m_slotCount; ++k)
        {
            SVoiceSlot& slot = m_slots[k];
            if (!slot.voices[0]->IsVoiceIdle() && slot.record && slot.record->note == note)
            {
                for (int u = 0; u < group; ++u)
                    if (slot.voices[u])
                        slot.voices[u]->HandleMidiEvent(&event);
                return;
            }
        }
    }
    // An empty run starts again at record 0; otherwise the free record behind the tail is taken,
    // which is where FreeNoteRecord puts those from the middle.
    SNoteRecord* record = (m_activeNoteCount == 0 || !m_tail) ? &m_records[0] : m_tail->next;
    if (m_activeNoteCount == 0 || !m_head)
        m_head = record;
    m_tail = record;
    record->note = static_cast<int16_t>(note);
    record->velocity = event.data2;
    record->channel = static_cast<int16_t>(channel);
    record->layerIndex = static_cast<int16_t>(m_layerIndex);
    record->slot = nullptr;
    // Counted before allocation: a steal frees another record and the run must stay whole.
    ++m_activeNoteCount;

    SVoiceSlot* slot = AllocateSlot(channel, note);
    if (!m_head)
        m_head = m_tail = record;
    record->slot = slot;
    slot->record = record;
    SetCurrentSlot(slot);
    for (int u = 0; u < group; ++u)
        if (slot->voices[u])
            slot->voices[u]->HandleMidiEvent(&event);
    RecomputeLowHigh(channel);
}

// In poly the release goes to the slot that holds the note, and the record stays with it until it
// is freed, for example by a steal. In mono the result depends on how many notes the channel still
// has.
void CMidiLayer::ReleaseNote(const SNoteEvent& event)
{
    const int note = event.data1;
    const int channel = event.status & kMidiChannelMask;
    const int group = m_unisonCount + 1;
    if (!m_mono)
    {
        const int r = FindHeldNote(note, channel);
        if (r < 0)
            return;
        SNoteRecord& record = m_records[r];
        if (record.slot)
        {
            for (int u = 0; u < group; ++u)
                if (record.slot->voices[u])
                    record.slot->voices[u]->HandleMidiEvent(&event);
        }
        else
        {
            FreeNoteRecord(&record);
        }
        return;
    }
    SNoteRecord* found = nullptr;
    int onChannel = 0;
    SNoteRecord* r = m_head;
    for (int i = 0; r && i < m_activeNoteCount; ++i, r = r->next)
    {
        if (r->channel != channel)
            continue;
        ++onChannel;
        if (!found && r->note == note)
            found = r;
    }
    if (!found)
        return;
    // With no other note to return to, the voices get the release itself.
    if (onChannel == 1)
    {
        if (SVoiceSlot* slot = found->slot)
            for (int u = 0; u < group; ++u)
                if (slot->voices[u])
                    slot->voices[u]->HandleMidiEvent(&event);
        return;
    }
    // With 60 and 64 held and 64 sounding, releasing 64 drops its record and starts 60 again at
    // its stored velocity. Releasing 60 instead only drops its record, because the voice is
    // playing 64.
    FreeNoteRecord(found);
    r = m_head;
    for (int i = 0; r && i < m_activeNoteCount; ++i, r = r->next)
    {
        if (r->channel != channel || !r->slot)
            continue;
        SVoiceSlot* slot = r->slot;
        CComplexMidiSynth* main = slot->voices[0];
        if (main->GetNote() == note && main->GetMidiChannel() == channel)
        {
            // Return to the lowest note still held on this channel.
            const SNoteRecord* lowest = nullptr;
            const SNoteRecord* q = m_head;
            for (int j = 0; q && j < m_activeNoteCount; ++j, q = q->next)
                if (q->channel == channel && (!lowest || q->note < lowest->note))
                    lowest = q;
            if (!lowest)
                return;
            // Copied from the release event, so that all fields but the status, note and velocity
            // carry over.
            SNoteEvent on = event;
            on.status = static_cast<uint8_t>(kMidiNoteOn + channel);
            on.data1 = static_cast<uint8_t>(lowest->note);
            on.data2 = static_cast<uint8_t>(lowest->velocity);
            SNoteRecord* owner = &m_records[lowest->index];
            owner->slot = slot;
            slot->record = owner;
            for (int u = 0; u < group; ++u)
                if (slot->voices[u])
                    slot->voices[u]->HandleMidiEvent(&on);
        }
        return;
    }
}
