// The computer keyboard as a MIDI keyboard while no text field has the focus, and the right
// click that opens a control's context menu.
#include <atomic>
#include <cstring>

#include "engine/MidiSynthPlugin.h"
#include "gui/framework/BaseControl.h"
#include "gui/root/Velmora2Frame.h"
#include "gui/root/Velmora3Editor.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"

using namespace VSTGUI;

namespace
{
// Shared by every editor of the process; only the arrow keys change it.
std::atomic<int> g_octaveOffset {24};

constexpr uint8_t kLeftArrow = 11;
constexpr uint8_t kRightArrow = 13;

// One run of keys on consecutive semitones: keys[i] plays firstNote + i, so in the first row 'z'
// is 24, 's' 25 and 'x' 26. Rows may overlap: ',' and 'q' both give 36.
struct SKeyRow
{
    const char* keys;
    int firstNote;
};
// Lower-case keys (upper case plays the same), note before the octave offset, in order.
const SKeyRow kRows[] = {
    {"zsxdcvgbhnjm", 24},
    {"q2w3er5t6y7ui9o0p", 36},
    {",l.;/", 36},
    {"[=]", 53},
};
// The shifted characters of the punctuation keys, which play the same notes.
const char kShifted[][2] = {{',', '<'}, {'.', '>'}, {';', ':'}, {'/', '?'}, {'[', '{'}, {'=', '+'}, {']', '}'}};
}  // namespace

// An entry of 0 means that the character plays nothing. The lowest row starts at 24, so no key's
// note can be mistaken for it.
static void FillKeyTable(uint16_t* table)
{
    std::memset(table, 0, 256 * sizeof(uint16_t));
    for (const SKeyRow& row : kRows)
        for (int i = 0; row.keys[i]; ++i)
        {
            const unsigned char c = static_cast<unsigned char>(row.keys[i]);
            table[c] = uint16_t(row.firstNote + i);
            if (c >= 'a' && c <= 'z')
                table[c - 'a' + 'A'] = uint16_t(row.firstNote + i);
        }
    // Has to follow the rows, since each shifted character copies the entry that its plain key got
    // there.
    for (const auto& pair : kShifted)
        table[static_cast<unsigned char>(pair[1])] = table[static_cast<unsigned char>(pair[0])];
}

void CVelmora3Editor::BuildKeyTable()
{
    FillKeyTable(m_keyTable);
}

// Gives the note before the octave offset, or 0 for a character that has none or lies outside 0 to
// 255. Its own table is filled once, on the first call, so the answer does not depend on
// BuildKeyTable having run.
int CVelmora3Editor::KeyNote(int character)
{
    static const struct STable
    {
        STable() { FillKeyTable(notes); }
        uint16_t notes[256];
    } table;
    return character >= 0 && character < 256 ? table.notes[character] : 0;
}

int CVelmora3Editor::GetOctaveOffset()
{
    return g_octaveOffset.load();
}

void CVelmora3Editor::SetOctaveOffsetForTests(int offset)
{
    g_octaveOffset.store(offset);
}

void CVelmora3Editor::SetKeyboardPlaying(bool on)
{
    m_keyboardPlaying = on;
    // The marked key is the note of 'z' in the current octave, 24 + 24 = 48 at the starting
    // offset; -1 marks none.
    m_markedKey = on ? g_octaveOffset.load() + 24 : -1;
    if (m_mainDialogControl33)
        m_mainDialogControl33->invalid();
}

// While hold is on, OnKeyUp leaves the notes in the held list; switching it off ends them all,
// even those whose keys are still down.
void CVelmora3Editor::SetKeyboardHold(bool on)
{
    m_keyboardHold = on;
    if (!on)
        ReleaseHeldKeys(true);
}

void CVelmora3Editor::SendKeyNoteOff(int index)
{
    SendMidiEvent(0x80, m_heldNotes[index], 0, 0);
}

// With false the keys are only forgotten and no note-off is sent. The sending must come before the
// count is cleared, because it reads the notes from the list.
void CVelmora3Editor::ReleaseHeldKeys(bool sendNoteOffs)
{
    if (sendNoteOffs)
        for (int i = 0; i < m_heldKeyCount; ++i)
            SendKeyNoteOff(i);
    m_heldKeyCount = 0;
}

bool CVelmora3Editor::OnKeyDown(const VstKeyCode& key)
{
    if (key.virt == kLeftArrow || key.virt == kRightArrow)
    {
        if (m_mainDialogControl33 && m_keyboardPlaying)
        {
            int offset = g_octaveOffset.load();
            // Steps of 12 from the starting 24 stay within 0 to 48. The octave setting counts from
            // 1, so offset 0 is stored there as 1, 24 as 3 and 48 as 5.
            if (key.virt == kLeftArrow && offset > 0)
                offset -= 12;
            else if (key.virt == kRightArrow && offset < 48)
                offset += 12;
            g_octaveOffset.store(offset);
            m_markedKey = offset + 24;
            m_mainDialogControl33->invalid();
            if (CParameter* octave = GlobalParameters() ? GlobalParameters()->GetParameter(kSettingKeyboardOctave) : nullptr)
                SetParameterValue(octave, float(offset / 12 + 1));
        }
        return true;
    }
    const int c = key.character;
    // The capacity test keeps the two held arrays from overflowing, and the range test keeps c a
    // valid index into m_keyTable.
    if (!m_keyboardPlaying || m_heldKeyCount >= kHeldKeyCapacity || c < 32 || c > 126)
        return false;
    // A key that is already held is swallowed here, so auto-repeat does not strike its note again.
    for (int i = 0; i < m_heldKeyCount; ++i)
        if (m_heldKeys[i] == c)
            return true;
    const int note = m_keyTable[c];
    if (note == 0)
        return false;
    // The note is kept with the key: an octave change while it is held does not move its note-off.
    const int played = note + g_octaveOffset.load();
    SendMidiEvent(0x90, played, 127, 0);
    m_heldKeys[m_heldKeyCount] = uint16_t(c);
    m_heldNotes[m_heldKeyCount] = uint8_t(played);
    ++m_heldKeyCount;
    // False although a note was started: OnHostKeyDown recognises the note by the changed held
    // count.
    return false;
}

bool CVelmora3Editor::OnKeyUp(const VstKeyCode& key)
{
    const int c = key.character;
    if (!m_keyboardPlaying || c < 32 || c > 126 || m_keyboardHold)
        return false;
    for (int i = 0; i < m_heldKeyCount; ++i)
        if (m_heldKeys[i] == c)
        {
            SendKeyNoteOff(i);
            // Keys and notes are parallel arrays, so both close the gap together and keep their
            // order.
            for (int j = i + 1; j < m_heldKeyCount; ++j)
            {
                m_heldKeys[j - 1] = m_heldKeys[j];
                m_heldNotes[j - 1] = m_heldNotes[j];
            }
            --m_heldKeyCount;
            return true;
        }
    return false;
}

bool CVelmora3Editor::OnCommandKey(const VstKeyCode& key)
{
    const uint8_t mods = key.modifier & (MODIFIER_CONTROL | MODIFIER_ALTERNATE | MODIFIER_SHIFT);
    if (!(mods & MODIFIER_CONTROL) || (mods & MODIFIER_ALTERNATE) || key.virt != 0)
        return false;
    // Letters are folded to lower case so that only the modifier decides: 'Z' from caps lock
    // without Shift is still undo, with Shift it is redo.
    const int c = key.character >= 'A' && key.character <= 'Z' ? key.character - 'A' + 'a' : key.character;
    const bool shift = (mods & MODIFIER_SHIFT) != 0;
    if (c == 'z' && !shift)
        Undo();
    else if ((c == 'z' && shift) || (c == 'y' && !shift))
        Redo();
    else
        return false;
    return true;
}

bool CVelmora3Editor::OnHostKeyDown(const VstKeyCode& key)
{
    VSTGUI::CFrame* frame = GetFrame();
    if (!frame || !frame->getPlatformFrame())
        return false;
    // Holds a reference so that the frame outlives the call even if handling the key closes the
    // editor.
    VSTGUI::SharedPointer<VSTGUI::CFrame> guard(frame);
    const int held = m_heldKeyCount;
    VstKeyCode copy = key;
    const bool used = frame->onKeyDown(copy) == 1;
    return used || m_heldKeyCount != held;
}

bool CVelmora3Editor::OnHostKeyUp(const VstKeyCode& key)
{
    VSTGUI::CFrame* frame = GetFrame();
    if (!frame || !frame->getPlatformFrame())
        return false;
    VSTGUI::SharedPointer<VSTGUI::CFrame> guard(frame);
    VstKeyCode copy = key;
    return frame->onKeyUp(copy) == 1;
}

bool CVelmora3Editor::OnContextClick(const CPoint& where, const CButtonState&)
{
    UpdateStatus(true);
    auto* control = dynamic_cast<CBaseControl*>(m_hovered.get());
    if (!control)
        return false;
    CParameter* parameter = control->GetParameter();
    m_contextPoint = where;
    if (control->isTypeOf("CListbox"))
        return ShowBrowserListContextMenu(where, control);
    // A control of a list-type parameter has no context menu.
    if ((control->isTypeOf("CSliderControl") || control->isTypeOf("CMultiKnob") || control->isTypeOf("CCurveView") ||
         control->isTypeOf("CModMatrixAmountKnob") || control->isTypeOf("CTextboxControl")) &&
        parameter && !parameter->IsListType())
        return ShowControlContextMenu(control, parameter);
    if (control->isTypeOf("CXYView"))
    {
        // Near the pad's top or bottom edge the menu is the vertical axis's, elsewhere the horizontal's.
        CPoint local = where;
        control->frameToLocal(local);
        const CRect& r = control->getViewSize();
        // With the pad from 100 to 220, y = 110 is 10 from the top and picks axis 1, while y = 160
        // is 60 from both edges and picks axis 0. A pad less than 40 high has only the vertical
        // menu.
        const bool vertical = local.y - r.top < 20.0 || r.bottom - local.y < 20.0;
        if (CParameter* axis = control->GetParameterAt(vertical ? 1 : 0))
            return ShowControlContextMenu(control, axis);
    }
    return false;
}
