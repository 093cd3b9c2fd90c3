/*
 * Shows a piano keyboard, drawn from key images or as plain rectangles, and turns mouse presses on
 * it into MIDI messages. LayoutKeys derives one rectangle per note from the view size and the
 * octave position; hit testing and drawing both read those rectangles, so it has to run again
 * after either input changes. Sounding notes sit in m_held, while m_noteSlot gives each note its
 * index there or -1, and the two must change together. Parameter values come in through setValue,
 * which acts on whichever index is current, so the octave parameter is selected before a new
 * octave is set. Each draw first brings the scale markers up to date, then paints white keys,
 * black keys and labels.
 */
#include "gui/controls/PianoKeyView.h"

#include "engine/MidiSynthEngine.h"
#include "foundation/Lock.h"
#include "foundation/Text.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/MasterEditor.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "presettree/ChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "samples/Scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace VSTGUI;

namespace
{
// White keys of an octave and the black keys, each black one centred on a white boundary.
constexpr int kWhiteSemitones[7] = {0, 2, 4, 5, 7, 9, 11};
constexpr int kBlackSemitones[5] = {1, 3, 6, 8, 10};
// Entry b is the index passed to WhiteStart. Boundary 3, between E and F, is missing because no
// black key lies there.
constexpr int kBlackBoundaries[5] = {1, 2, 4, 5, 6};
// The character at index i belongs to the note i semitones above the keyboard base. Characters for
// black keys hold their place so that the index stays a plain semitone count.
constexpr const char* kComputerKeys = "ZSXDCVGBHNJMQ1W2ER5T6Y7UI9O0P-[=]";
constexpr int kComputerKeyCount = 32;
constexpr int kFirstKeyNote = 24;  // a key number is its note less this

// Key -12 is note 12, the lowest note the mouse handlers will play or release.
bool IsKey(int key)
{
    return key >= -12;
}

bool RightAlone(const CButtonState& buttons)
{
    return buttons.getButtonState() == kRButton;
}

// A parameter value (preset data) as an index: out-of-range and non-finite values give none.
int IndexOf(float value, int count)
{
    // The finite test comes first because a NaN passes both comparisons, and converting it to int
    // is undefined. With a count of 0 every value gives -1.
    if (!std::isfinite(value) || value < 0.0f || value >= float(count))
        return -1;
    return int(value);
}

// x offset of white key w's start (w = 0..7) in an octave of drawn keys of pitch f.
int WhiteStart(int w, int f)
{
    // Pixels taken off so that neighbouring keys overlap slightly. Entry 7 is the loss over a
    // whole octave and must match the 3 in LayoutKeys' step, or the octaves would no longer join.
    static constexpr int kLoss[8] = {0, 1, 1, 1, 2, 2, 2, 3};
    return w * f - kLoss[w];
}
}  // namespace

// Chooses between the two display modes once, for the life of the control. A single absent or
// empty key image is enough to make the whole keyboard use drawn shapes. The incoming images are
// only read; the control keeps scaled copies of its own.
CPianoKeyView::CPianoKeyView(const CRect& rect, CBaseEditor* editor, CMyImageList* background, CParameter** parameters,
                             CComplexMidiSynthPreset* preset, CChunkInstance* node, CFrame* frame,
                             const SSkinColor* const* colors, CMyImageList* const* keyImages, const int32_t* keyOffsets,
                             CSkinStyleImpl* textStyle, int32_t imageDrawing, int32_t horizontalScale,
                             int32_t labelMargin, int32_t size, bool dialogKeyboard)
    : CBaseControl(rect, editor, background, parameters, kParameterCount, preset, node, nullptr, nullptr, nullptr, true,
                   0),
      m_imageDrawing(imageDrawing),
      m_horizontalScale(horizontalScale),
      m_textStyle(textStyle),
      m_labelMargin(labelMargin),
      m_size(size),
      m_dialogKeyboard(dialogKeyboard)
{
    for (int i = 0; i < kColorCount; ++i)
        m_colors[i] = colors ? colors[i] : nullptr;
    for (int i = 0; i < kKeyImages; ++i)
    {
        m_keyOffsets[i] = keyOffsets ? keyOffsets[i] : 0;
        if (!keyImages || !keyImages[i] || keyImages[i]->GetFrameCount() < 1)
            m_imagesComplete = false;
    }
    const double viewHeight = rect.getHeight();
    if (m_imagesComplete)
    {
        // Factor that makes the first key image as high as the view. Mode 1 applies it to the
        // height only, mode 2 to the width as well, and other modes keep the images at their own
        // size. With a 50 pixel image, a 100 pixel view and a horizontal scale of 80, v is 2, so
        // sx is 0.8 in mode 1 and 1.6 in mode 2.
        const double v = viewHeight / std::max(1, keyImages[0]->GetFrameHeight());
        double sx = 1.0, sy = 1.0;
        if (imageDrawing == 1)
        {
            sy = v;
            sx = horizontalScale / 100.0;
        }
        else if (imageDrawing == 2)
        {
            sy = v;
            sx = horizontalScale * v / 100.0;
        }
        // One copy per distinct image: the black keys share theirs, as the two C slots do.
        for (int i = 0; i < kKeyImages; ++i)
        {
            // Compares the source pointers, and stops at the first match because m_images[i] is
            // then set.
            for (int j = 0; j < i && !m_images[size_t(i)]; ++j)
                if (keyImages[j] == keyImages[i])
                    m_images[size_t(i)] = m_images[size_t(j)];
            if (m_images[size_t(i)])
                continue;
            // A small scale could truncate to 0, so each side keeps at least one pixel.
            const int w = std::max(1, int(keyImages[i]->GetFrameWidth() * sx));
            const int h = std::max(1, int(keyImages[i]->GetFrameHeight() * sy));
            m_images[size_t(i)] = SharedPointer<CMyImageList>::adopt(new CMyImageList(*keyImages[i], w, h, frame));
        }
        // Slot 0 is a white key and slot 1 a black one. PressKey uses these lengths to turn the
        // height of a click into a velocity.
        m_whiteKeyLength = m_images[0]->GetFrameHeight();
        m_blackKeyLength = m_images[1]->GetFrameHeight();
        m_drawMode = 0;
    }
    else
    {
        m_whiteKeyLength = int(viewHeight);
        m_blackKeyLength = int(viewHeight * 6 / 10);
        m_drawMode = 1;
    }
    m_noteSlot.fill(-1);
    // The position is the octave whose C lies at the left edge: 3 puts note 36 there, 1 puts note
    // 12.
    m_octavePosition = dialogKeyboard ? 1 : 3;
    // Needs the draw mode, the images and the octave position, so it comes after all of them.
    LayoutKeys();
    RefreshKeyFlags();
}

// The copy shares the scaled images and takes over layout, scale and settings, but not the held
// notes or the state of a mouse drag. It therefore never sends a note-off for a key pressed in the
// other view.
CPianoKeyView::CPianoKeyView(const CPianoKeyView& other)
    : CBaseControl(other),
      m_images(other.m_images),
      m_imagesComplete(other.m_imagesComplete),
      m_imageDrawing(other.m_imageDrawing),
      m_horizontalScale(other.m_horizontalScale),
      m_textStyle(other.m_textStyle),
      m_labelMargin(other.m_labelMargin),
      m_size(other.m_size),
      m_dialogKeyboard(other.m_dialogKeyboard),
      m_octavePosition(other.m_octavePosition),
      m_octaveWidth(other.m_octaveWidth),
      m_whiteKeyLength(other.m_whiteKeyLength),
      m_blackKeyLength(other.m_blackKeyLength),
      m_keyRangeLow(other.m_keyRangeLow),
      m_keyRangeHigh(other.m_keyRangeHigh),
      m_keyFlags(other.m_keyFlags),
      m_keyRects(other.m_keyRects),
      m_firstKey(other.m_firstKey),
      m_lastKey(other.m_lastKey),
      m_drawMode(other.m_drawMode),
      m_shownScale(other.m_shownScale),
      m_shownRoot(other.m_shownRoot),
      m_hasScale(other.m_hasScale),
      m_scaleDegrees(other.m_scaleDegrees),
      m_scaleMarkers(other.m_scaleMarkers),
      m_hold(other.m_hold),
      m_computerKeyboardBase(other.m_computerKeyboardBase)
{
    std::copy(std::begin(other.m_colors), std::end(other.m_colors), std::begin(m_colors));
    std::copy(std::begin(other.m_keyOffsets), std::end(other.m_keyOffsets), std::begin(m_keyOffsets));
    // The copy starts with no held notes, so no note may point at a slot.
    m_noteSlot.fill(-1);
}

CPianoKeyView::~CPianoKeyView() = default;

bool CPianoKeyView::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CPianoKeyView") == 0) || CBaseControl::isTypeOf(className);
}

// ---- Settings and queries

float CPianoKeyView::ParameterValue(int index) const
{
    // Reads the value last stored for the control, not the parameter itself. An index without a
    // parameter reads as 0, which leaves features such as MPE off.
    if (index < 0 || index >= m_count || !m_entries[size_t(index)].parameter)
        return 0.0f;
    return m_entries[size_t(index)].value;
}

bool CPianoKeyView::IsBlackKey(int note)
{
    // The second modulo brings negative notes into 0 to 11: -1 becomes 11, a B.
    const int n = ((note % 12) + 12) % 12;
    return n == 1 || n == 3 || n == 6 || n == 8 || n == 10;
}

bool CPianoKeyView::IsKeyInScale(int note) const
{
    // A scale of 12 or more notes marks nothing here, as highlighting every key would tell the
    // player nothing.
    return m_hasScale && m_scaleDegrees < 12 && note >= 0 && note < 128 && m_scaleMarkers[size_t(note)] >= 0;
}

CColor CPianoKeyView::GetColor(int which, float intensity, float alpha) const
{
    // A colour that isn't set stays fully transparent, so filling with it leaves the key as it
    // was.
    CColor out(0, 0, 0, 0);
    if (which >= 0 && which < kColorCount && m_colors[which])
        ShadeColor(&out, m_colors[which], intensity, alpha);
    return out;
}

std::string CPianoKeyView::GetKeyLetter(int note) const
{
    // A base of 0 or less turns the letters off. With base 48, note 52 has index 4 and shows C,
    // the fifth character.
    const int base = m_computerKeyboardBase;
    if (base <= 0 || IsBlackKey(note) || note < base || note >= base + kComputerKeyCount)
        return {};
    return std::string(1, kComputerKeys[note - base]);
}

std::string CPianoKeyView::GetOctaveLabel(int note)
{
    if (note < 0 || note > 127 || note % 12 != 0)
        return {};
    char number[16];
    // The offset sets which octave number middle C carries: with -1, note 60 gives 60 / 12 - 1 =
    // 4, so C4.
    IntToText(note / 12 + NoteOctaveOffset.load(std::memory_order_relaxed), number, 15);
    return std::string("C") + number;
}

// Only works out the channel; PressKey stores it once a note really starts. With MPE on the result
// runs from 1 to 10 and then returns to 1, so channel 0 is never given to a note. With MPE off it
// is always 0.
int CPianoKeyView::NextMpeChannel() const
{
    if (ParameterValue(kMpeParameter) <= 0.0f)
        return 0;
    return m_mpeChannel >= 10 ? 1 : m_mpeChannel + 1;
}

void CPianoKeyView::SetComputerKeyboardBase(int note)
{
    m_computerKeyboardBase = note;
    invalid();
}

void CPianoKeyView::SetKeyRange(int low, int high)
{
    m_keyRangeLow = low;
    m_keyRangeHigh = high;
    RefreshKeyFlags();
    invalid();
}

void CPianoKeyView::SetOctave(int octave)
{
    // One more than the octave, as in setValue, but -1 is allowed here and puts note 0 at the left
    // edge. The dialog keyboard stays at position 1 whatever is asked. The stored octave parameter
    // is not touched.
    m_octavePosition = m_dialogKeyboard ? 1 : (octave < -1 ? 0 : octave + 1);
    LayoutKeys();
    invalid();
}

void CPianoKeyView::SetHold(bool hold)
{
    // Held notes no longer have a mouse button that would end them, so they are released when hold
    // goes off.
    if (m_hold && !hold)
        ReleaseAllKeys();
    m_hold = hold;
}

// Builds the flags anew on each call, so widening the key range brings back flags that a narrower
// one had cleared. Without a master chunk at the root every note starts at 1, and the range is
// applied last in both cases.
void CPianoKeyView::RefreshKeyFlags()
{
    CChunkInstance* top = m_node ? m_node->GetRoot(2) : nullptr;
    if (auto* root = dynamic_cast<CMasterChunkInstance*>(top))
        root->GetKeyboardUsage(m_keyFlags.data());
    else
        m_keyFlags.fill(1);
    for (int n = 0; n < 128; ++n)
        if (n < m_keyRangeLow || n > m_keyRangeHigh)
            m_keyFlags[size_t(n)] = 0;
    invalid();
}

// Rebuilds the marker table when the scale or root in force has changed. The shown index and root
// are stored only after the lock is taken, so a failed attempt still counts as a change at the
// next draw.
void CPianoKeyView::UpdateScale()
{
    const float globalScale = ParameterValue(kGlobalScaleParameter);
    const float globalRoot = ParameterValue(kGlobalRootParameter);
    // A global value of 0 leaves the choice to the preset; otherwise it is one above the index. A
    // global scale of 3 thus selects scale 2, and a global root of 1 selects root 0.
    const float scaleValue = globalScale != 0.0f ? globalScale - 1.0f : ParameterValue(kPresetScaleParameter);
    const float rootValue = globalRoot != 0.0f ? globalRoot - 1.0f : ParameterValue(kPresetRootParameter);
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    // Preset and host values are checked: an index past the engine's scales shows none, a root
    // outside the octave the first one, as the instance plays them.
    const int index = IndexOf(scaleValue, engine ? engine->GetScaleCount() : 0);
    const int root = std::max(0, IndexOf(rootValue, 12));
    if (index == m_shownScale && root == m_shownRoot)
        return;
    CChunkInstance* top = m_node ? m_node->GetRoot(2) : nullptr;
    CLock* lock = top ? top->GetTreeLock() : nullptr;
    // Called from a draw, which holds the frame's drawing lock: a load holds the tree and then
    // takes that lock, so the draw only tries the tree and shows the new scale at its next pass.
    if (lock && !lock->TryEnter())
        return;
    m_shownScale = index;
    m_shownRoot = root;
    const CScale* scale = engine && index >= 0 ? engine->GetScale(index) : nullptr;
    m_hasScale = scale != nullptr;
    m_scaleDegrees = scale ? scale->GetNoteCount() : 0;
    // A marker of 0 or more means the note belongs to the scale. Without a scale all markers are
    // -1, and m_hasScale tells that case from a note outside the scale.
    for (int n = 0; n < 128; ++n)
        m_scaleMarkers[size_t(n)] = scale ? scale->GetMappedKey(n, 1, root + 48) : -1;
    if (lock)
        lock->Leave();
}

// ---- Layout

void CPianoKeyView::LayoutKeys()
{
    // An empty rectangle means there is no key. Hit testing and drawing test the width, so notes
    // that the loops below don't reach must not keep an old rectangle.
    for (CRect& r : m_keyRects)
        r = CRect();
    const CRect view = getViewSize();
    const double L = view.left, T = view.top, B = view.bottom;
    const int P = m_octavePosition;
    if (m_drawMode == 0)
    {
        const int hs = m_horizontalScale;
        // Offset 12 is where the next octave's C begins, so once scaled it is the width of an
        // octave.
        const int W = int(m_keyOffsets[12] * hs / 100.0);
        m_octaveWidth = W;
        // Images fitted to the view height start at its top; unscaled ones are aligned to its
        // bottom edge.
        const double top = (m_imageDrawing == 1 || m_imageDrawing == 2) ? T : B - m_images[0]->GetFrameHeight();
        for (int k = 0; k <= 9; ++k)
            for (int i = 0; i < kKeyImages; ++i)
            {
                const int note = 12 * k + i;
                if (note > 120)
                    break;
                const CMyImageList* image = m_images[size_t(i)].get();
                // Octaves below the position get negative offsets and fall left of the view. They
                // still get rectangles, and the visible range is found afterwards.
                const double left = int(m_keyOffsets[i] * hs / 100.0) + double(k - P) * W + L;
                m_keyRects[size_t(note)] =
                    CRect(left, top, left + image->GetFrameWidth(), top + image->GetFrameHeight());
            }
    }
    else
    {
        const int H = int(B - T);
        // White keys are a fifth as wide as the view is high. For H = 100, f is 20 and step is
        // 137; C spans x 0 to 18 and D starts at 19. The first black key is 14 wide and centred on
        // 19, so it spans 12 to 26 and reaches down to 60.
        const int f = H / 5;
        const int step = 7 * f - 3;
        m_octaveWidth = 7 * f;
        const int halfWidth = H / 7;
        for (int k = 0; k <= 10; ++k)
        {
            const double origin = L + double(k - P) * step;
            for (int w = 0; w < 7; ++w)
            {
                const int note = 12 * k + kWhiteSemitones[w];
                if (note > 127)
                    break;
                m_keyRects[size_t(note)] = CRect(origin + WhiteStart(w, f), T + 2, origin + WhiteStart(w + 1, f) - 1,
                                                 T + H - 2);
            }
            for (int b = 0; b < 5; ++b)
            {
                const int note = 12 * k + kBlackSemitones[b];
                if (note > 127)
                    break;
                const double centre = origin + WhiteStart(kBlackBoundaries[b], f);
                m_keyRects[size_t(note)] =
                    CRect(centre - halfWidth * 0.5, T, centre + halfWidth * 0.5, T + int(0.6 * H));
            }
        }
    }
    int first = 128, last = -1;
    for (int n = 0; n < 128; ++n)
    {
        const CRect& r = m_keyRects[size_t(n)];
        if (r.getWidth() <= 0 || r.getHeight() <= 0 || r.right <= view.left || r.left >= view.right ||
            r.bottom <= view.top || r.top >= view.bottom)
            continue;
        first = std::min(first, n);
        last = std::max(last, n);
    }
    if (last < 0)
    {
        // An empty range with last below first makes every loop over the visible keys run zero
        // times.
        m_firstKey = 0;
        m_lastKey = -1;
        return;
    }
    // The range is one key wider than what is visible on each side, kept within the 128 notes.
    m_firstKey = std::max(0, first - 1);
    m_lastKey = std::min(127, last + 1);
}

// Returns the note less 24, or kNoKey. Black keys are tested in the first pass because they lie
// over the white ones, whose rectangles run on beneath them. The right and bottom edges are
// excluded, so a shared edge belongs to one key only.
int CPianoKeyView::KeyAtPoint(const CPoint& p) const
{
    auto holds = [&p](const CRect& r) {
        return r.getWidth() > 0 && p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
    };
    for (int pass = 0; pass < 2; ++pass)
        for (int n = m_firstKey; n <= m_lastKey; ++n)
            if (IsBlackKey(n) == (pass == 0) && holds(m_keyRects[size_t(n)]))
                return n - kFirstKeyNote;
    return kNoKey;
}

void CPianoKeyView::setViewSize(const CRect& rect, bool doInvalid)
{
    CBaseControl::setViewSize(rect, doInvalid);
    // Reads the new size back from the view, so the base class has to store it first.
    LayoutKeys();
    ScrollBackAfterResize();
}

// Keeps a widened view from showing empty space to the right of the highest key by moving to a
// lower octave and reporting the change as a new parameter value.
void CPianoKeyView::ScrollBackAfterResize()
{
    const int highest = m_drawMode == 0 ? 120 : 127;
    const CRect view = getViewSize();
    const int W = m_octaveWidth;
    if (W <= 0 || m_keyRects[size_t(highest)].getWidth() <= 0)
        return;
    const int gap = int(view.right - m_keyRects[size_t(highest)].right);
    // A gap of up to about one semitone is accepted.
    if (gap <= W / 12)
        return;
    // Back by the whole octaves the gap holds (counted in keys, one more to round up a key).
    const int octave = std::max(0, m_octavePosition - 1 - (gap * 12 / W + 1) / 12);
    // setValue files the number under the current index, so without this the octave could
    // overwrite another parameter.
    SelectParameter(kOctaveParameter);
    setValue(float(octave));
    invalid();
    NotifyValueChanged();
}

// ---- Notes

void CPianoKeyView::Send(int status, int data1, int data2)
{
    if (CMasterEditor* root = GetMasterEditor())
        root->SendMidiEvent(status, data1, data2, 0);
}

// The one place where a single held note is taken out. Later entries move down by one, so their
// slots are rewritten: with 60, 64 and 67 held, ending slot 0 leaves 64 in slot 0 and 67 in slot
// 1.
void CPianoKeyView::EndEntry(int slot)
{
    // Must be a copy, because the erase below destroys the element.
    const SHeldNote entry = m_held[size_t(slot)];
    m_held.erase(m_held.begin() + slot);
    m_noteSlot[size_t(entry.note)] = -1;
    for (size_t i = size_t(slot); i < m_held.size(); ++i)
        m_noteSlot[size_t(m_held[i].note)] = int32_t(i);
    invalid();
    // Only notes marked as sent by PressKey get a note-off, on the channel they started on. It
    // goes out last, when list and slots agree again.
    if (entry.sent)
        Send(0x80 + entry.channel, entry.note, entry.velocity);
}

// Starts a note, or with hold on ends it if it is already held, so a second click switches it off.
// Without hold, pressing a note that is already held does nothing.
void CPianoKeyView::PressKey(int note, const CPoint& point)
{
    if (note < 0 || note > 127)
        return;
    if (m_noteSlot[size_t(note)] < 0)
    {
        const bool mpe = ParameterValue(kMpeParameter) > 0.0f;
        const int channel = NextMpeChannel();
        if (mpe)
            m_mpeChannel = channel;
        // At least 2, so that the division by length - 1 below can't be by zero.
        const int length = std::max(2, IsBlackKey(note) ? m_blackKeyLength : m_whiteKeyLength);
        // The top row would give velocity 0, which the engine takes for a note-off.
        const int velocity =
            std::clamp(int((int(point.y) - int(getViewSize().top)) * 127 / (length - 1)), 1, 127);
        SHeldNote entry;
        entry.channel = channel;
        entry.velocity = velocity;
        entry.note = note;
        entry.sent = true;
        entry.pressPoint = entry.currentPoint = point;
        // The slot is the index the entry is about to get, so it is read before the push_back.
        m_noteSlot[size_t(note)] = int32_t(m_held.size());
        m_held.push_back(entry);
        Send(0x90 + channel, note, velocity);
        // The data bytes 0x00 and 0x40 make 8192, the centre of the pitch bend range, so the note
        // starts unbent.
        if (int(ParameterValue(kExpressionXParameter)) == 1)
            Send(0xE0 + channel, 0x00, 0x40);
        const int y = int(ParameterValue(kExpressionYParameter));
        if (y == 1 && mpe)
            Send(0xB0 + channel, 0, 0);
        else if (y == 2)
            Send(0xD0 + channel, 0, 0);
        invalid();
    }
    else if (m_hold)
    {
        EndEntry(m_noteSlot[size_t(note)]);
        invalid();
    }
}

void CPianoKeyView::ReleaseKey(int note)
{
    if (note < 0 || note > 127 || m_noteSlot[size_t(note)] < 0)
        return;
    EndEntry(m_noteSlot[size_t(note)]);
}

void CPianoKeyView::ReleaseAllKeys()
{
    // Takes the last entry each time, so no other slots have to be renumbered.
    while (!m_held.empty())
        EndEntry(int(m_held.size()) - 1);
    invalid();
}

// Forgets all held notes without sending a single note-off, unlike ReleaseAllKeys.
void CPianoKeyView::ResetKeys()
{
    m_held.clear();
    m_noteSlot.fill(-1);
    invalid();
}

// Shows a note played elsewhere, without sending anything. If the note is already held, the
// existing entry keeps its channel and velocity.
void CPianoKeyView::AddExternalNote(int note, int velocity, int channel)
{
    if (note < 0 || note > 127 || m_noteSlot[size_t(note)] >= 0)
        return;
    SHeldNote entry;
    entry.channel = channel;
    entry.velocity = velocity;
    entry.note = note;
    m_noteSlot[size_t(note)] = int32_t(m_held.size());
    m_held.push_back(entry);
    invalid();
}

// Mirrors incoming note-ons (type 9) and note-offs (type 8) on the keys. While the mouse is
// pressed on the keyboard it refuses all events, so they can't disturb the note being played.
bool CPianoKeyView::OnMidiEvent(int type, int channel, int key, int velocity, int, int, int, double)
{
    // Note bytes index the 128-note tables: anything else is not a key of this keyboard.
    if (m_pressed || key < 0 || key > 127)
        return false;
    if (type == 9)
    {
        AddExternalNote(key, velocity, channel);
        return true;
    }
    if (type == 8)
    {
        ReleaseKey(key);
        return true;
    }
    return false;
}

// ---- Values and messages

void CPianoKeyView::setValue(float value)
{
    // Taken before the base class runs, so that storing and the switch below use the same index.
    const int index = m_currentIndex;
    // Each index keeps its own value even when the control already shows the same number.
    if (index >= 0 && index < m_count)
        m_entries[size_t(index)].value = value;
    CBaseControl::setValue(value);
    switch (index)
    {
    case kHoldParameter:
        if (m_hold && value <= 0.0f)
            ReleaseAllKeys();
        m_hold = value > 0.0f;
        break;
    case kMpeParameter:
        // Starts the channel cycle over, so the next note gets channel 1.
        if (value != 0.0f)
            m_mpeChannel = 0;
        break;
    case kOctaveParameter:
        // The negated comparison sends NaN to position 1 along with negative values, and the cap
        // keeps the conversion to int within range. A value of 4 gives position 5.
        m_octavePosition = (m_dialogKeyboard || !(value >= 0.0f)) ? 1 : int(std::min(value, 100.0f)) + 1;
        LayoutKeys();
        break;
    default:
        break;
    }
    invalid();
}

void CPianoKeyView::onMessage(UTF8StringPtr message)
{
    CBaseControl::onMessage(message);
    if (message && std::strcmp(message, "preset loaded") == 0)
        RefreshKeyFlags();
}

bool CPianoKeyView::removed(CView* parent)
{
    const bool result = CBaseControl::removed(parent);
    // Asks the parameter itself whether hold is on. If it is, the notes go on sounding after the
    // view is gone.
    CParameter* hold = m_count > kHoldParameter ? m_entries[kHoldParameter].parameter : nullptr;
    if (!(hold && hold->GetScaledValue() > 0.0f))
        ReleaseAllKeys();
    return result;
}

// ---- Mouse

CMouseEventResult CPianoKeyView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    m_pressed = true;
    // With no previous key, the call to onMouseMoved below sees a change and plays the key under
    // the pointer, so the press itself needs no code of its own.
    m_previousKey = kNoKey;
    m_currentKey = KeyAtPoint(where);
    m_dragStart = where;
    m_dragStartOctave = m_octavePosition;
    if (RightAlone(buttons))
    {
        // The drag in onMouseMoved sets values on the current parameter, so the octave is selected
        // here. onMouseUp closes the edit under the same button test.
        SelectParameter(kOctaveParameter);
        beginEdit();
        if (CFrame* frame = getFrame())
            frame->setCursor(kCursorHSize);
    }
    onMouseMoved(where, buttons);
    return kMouseEventHandled;
}

// With the right button down, scrolls by octaves; otherwise plays keys. It acts on the key found
// by the preceding event and only then looks up the one now under the pointer. m_previousKey is
// thus the key last acted on, which is the one onMouseUp has to release.
CMouseEventResult CPianoKeyView::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!m_pressed)
        return kMouseEventHandled;
    if (buttons.isRightButton())
    {
        const int step = std::max(1, m_imagesComplete ? m_images[0]->GetFrameWidth()
                                                      : int(0.2 * getViewSize().getHeight()));
        // Each white key's width dragged moves one octave, counted from where the drag began, so
        // rounding doesn't add up. Dragging right lowers the octave.
        int g = m_dragStartOctave - int((where.x - m_dragStart.x) / step);
        // Stops near the top of the keyboard. With keys 35 to 73 in range the limit is (35 - 73 +
        // 121) / 12 = 6. The lower bound is applied afterwards, so position 1 wins if the view is
        // wide enough to push the limit below it.
        g = std::min(g, (m_firstKey - m_lastKey + 121) / 12);
        g = std::max(g, 1);
        if (g != m_octavePosition)
        {
            m_octavePosition = g;
            // The value is one less than the position; setValue adds the one back and lays the
            // keys out again.
            setValue(float(g - 1));
            NotifyValueChanged();
            invalid();
        }
        return kMouseEventHandled;
    }
    if (m_currentKey != m_previousKey)
    {
        if (IsKey(m_previousKey))
            ReleaseKey(m_previousKey + kFirstKeyNote);
        if (IsKey(m_currentKey))
            PressKey(m_currentKey + kFirstKeyNote, where);
    }
    m_previousKey = m_currentKey;
    m_currentKey = KeyAtPoint(where);
    return kMouseEventHandled;
}

CMouseEventResult CPianoKeyView::onMouseUp(CPoint&, const CButtonState& buttons)
{
    // With hold on the note stays until it is clicked again or hold is switched off.
    if (!m_hold && IsKey(m_previousKey))
        ReleaseKey(m_previousKey + kFirstKeyNote);
    if (RightAlone(buttons))
        endEdit();
    if (CFrame* frame = getFrame())
        frame->setCursor(kCursorDefault);
    m_pressed = false;
    return kMouseEventHandled;
}

// ---- Drawing

void CPianoKeyView::FillKey(CDrawContext* context, int note, int which) const
{
    context->setFillColor(GetColor(which, 1.0f, 1.0f));
    context->drawRect(m_keyRects[size_t(note)], kDrawFilled);
}

// Paints the key and then its states over it, so a later fill covers an earlier one and the
// disabled colour ends on top.
void CPianoKeyView::DrawDrawnKey(CDrawContext* context, int note) const
{
    const CRect& r = m_keyRects[size_t(note)];
    if (r.getWidth() <= 0)
        return;
    context->setFillColor(GetColor(IsBlackKey(note) ? kBlackKeyColor : kWhiteKeyColor, 1.0f, 1.0f));
    context->setFrameColor(GetColor(kBlackKeyColor, 1.0f, 1.0f));
    context->setLineWidth(IsBlackKey(note) ? 1 : 2);
    context->drawRect(r, kDrawFilledAndStroked);
    if (IsKeyPressed(note))
        FillKey(context, note, kPressedKeyColor);
    // Without a scale every key counts as part of it and gets the highlight.
    if (!m_hasScale || m_scaleMarkers[size_t(note)] >= 0)
        FillKey(context, note, kHighlightColor);
    if (IsKeyDisabled(note))
        FillKey(context, note, kDisabledColor);
}

void CPianoKeyView::DrawImageKey(CDrawContext* context, int note) const
{
    const CRect& r = m_keyRects[size_t(note)];
    if (r.getWidth() <= 0)
        return;
    const CMyImageList* image = m_images[size_t(note % 12)].get();
    int frame = IsKeyPressed(note) ? 1 : 0;
    // Four-frame images carry their own in-scale pictures: 0 and 1 are up and pressed, 2 and 3 the
    // same within the scale. Two-frame images show the scale by a colour fill instead.
    if (image->GetFrameCount() == 4 && IsKeyInScale(note))
        frame += 2;
    image->Draw(context, r.getTopLeft(), frame, 1.0f);
    if (image->GetFrameCount() == 2 && IsKeyInScale(note))
        FillKey(context, note, kHighlightColor);
    if (IsPatternKey(note))
        FillKey(context, note, kPatternColor);
    if (IsSampleMappedKey(note))
        FillKey(context, note, kRootKeyColor);
    if (IsKeyDisabled(note))
        FillKey(context, note, kDisabledColor);
}

void CPianoKeyView::DrawLabels(CDrawContext* context) const
{
    if (!m_textStyle)
        return;
    context->setDrawMode(kAntiAliasing);
    const int textHeight = m_textStyle->GetFontSize();
    for (int n = m_firstKey; n <= m_lastKey; ++n)
    {
        const CRect& key = m_keyRects[size_t(n)];
        if (key.getWidth() <= 0)
            continue;
        const double left = int(key.left + 2);
        const double right = left + int(key.getWidth() - 4);
        const std::string octave = GetOctaveLabel(n);
        if (!octave.empty())
        {
            const double bottom = int(key.bottom - 1 - m_labelMargin);
            m_textStyle->DrawText(context, CRect(left, bottom - textHeight - 4, right, bottom), octave.c_str(), 1,
                                  1.0f, 0);
        }
        const std::string letter = GetKeyLetter(n);
        if (!letter.empty())
        {
            // Leaves a text row free below for the octave label. With a font size of 12 the letter
            // ends 18 pixels above the key's bottom, and the octave label, at margin 0, starts 17
            // above it.
            const double bottom = key.bottom - (textHeight + 4) - 2;
            m_textStyle->DrawText(context, CRect(left, bottom - (textHeight + 4), right, bottom), letter.c_str(), 1,
                                  1.0f, 0);
        }
    }
}

void CPianoKeyView::draw(CDrawContext* context)
{
    // Comes first because the key colours and frames below depend on the scale markers.
    UpdateScale();
    context->setDrawMode(kAliasing);
    CBaseControl::draw(context);
    auto isWhite = [](int n) { return !IsBlackKey(n); };
    if (m_drawMode == 1)
    {
        context->setDrawMode(kAntiAliasing);
        context->setFillColor(GetColor(kBackColor, 1.0f, 1.0f));
        context->drawRect(getViewSize(), kDrawFilled);
        // White keys go first in both modes, since the black ones overlap them and would otherwise
        // be painted over.
        for (int n = m_firstKey; n <= m_lastKey; ++n)
            if (isWhite(n))
                DrawDrawnKey(context, n);
        for (int n = m_firstKey; n <= m_lastKey; ++n)
            if (!isWhite(n))
                DrawDrawnKey(context, n);
    }
    else
    {
        for (int n = m_firstKey; n <= m_lastKey; ++n)
            if (isWhite(n))
                DrawImageKey(context, n);
        for (int n = m_firstKey; n <= m_lastKey; ++n)
            if (!isWhite(n))
                DrawImageKey(context, n);
    }
    DrawLabels(context);
    setDirty(false);
}
