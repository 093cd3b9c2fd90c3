// The on-screen keyboard: up to 128 keys from the skin's key images or drawn plainly, played with
// the mouse (the press height gives the velocity), showing the held notes of the mouse and of
// incoming MIDI, the keys of the tuning scale, the keys the sound can play, octave and
// computer-keyboard labels; a right-button drag scrolls by whole octaves.
#pragma once
#include "gui/framework/BaseControl.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CSkinStyleImpl;
struct SSkinColor;

class CPianoKeyView : public CBaseControl
{
public:
    // The ten parameters, in the order the skin element gathers them.
    enum EParameter
    {
        kMainParameter,
        kHoldParameter,         // "GP.KYBH"
        kMpeParameter,          // "GP.MPEM"
        kExpressionXParameter,  // "GP.KYBX"
        kExpressionYParameter,  // "GP.KYBY"
        kOctaveParameter,       // "GP.KYBO"
        kPresetRootParameter,   // "psrn"
        kPresetScaleParameter,  // "PSCL"
        kGlobalRootParameter,   // "GP.GSRN"
        kGlobalScaleParameter,  // "GP.GSCL"
        kParameterCount
    };
    enum EColor
    {
        kWhiteKeyColor,
        kBlackKeyColor,
        kPressedKeyColor,
        kBackColor,
        kHighlightColor,
        kDisabledColor,
        kPatternColor,
        kRootKeyColor,
        kColorCount
    };
    static constexpr int kKeyImages = 13;
    static constexpr int kNoKey = -100;

    struct SHeldNote
    {
        int32_t channel = 0;
        int32_t velocity = 0;
        int32_t note = 0;
        bool sent = false;
        VSTGUI::CPoint pressPoint;
        VSTGUI::CPoint currentPoint;
    };

    // parameters: kParameterCount entries (null for those not found); colors: kColorCount; images
    // and offsets: one per key slot from C to the next C.
    CPianoKeyView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background, CParameter** parameters,
                  CComplexMidiSynthPreset* preset, CChunkInstance* node, VSTGUI::CFrame* frame,
                  const SSkinColor* const* colors, CMyImageList* const* keyImages, const int32_t* keyOffsets,
                  CSkinStyleImpl* textStyle, int32_t imageDrawing, int32_t horizontalScale, int32_t labelMargin,
                  int32_t size, bool dialogKeyboard);
    // The copy shares the key image copies and holds no notes.
    CPianoKeyView(const CPianoKeyView& other);
    ~CPianoKeyView() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CPianoKeyView(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    void onMessage(VSTGUI::UTF8StringPtr message) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;
    bool removed(VSTGUI::CView* parent) override;
    void setValue(float value) override;
    bool OnMidiEvent(int type, int channel, int key, int velocity, int layer, int eventValue, int stepValue,
                     double time) override;

    void PressKey(int note, const VSTGUI::CPoint& point);
    void ReleaseKey(int note);
    void ReleaseAllKeys();
    void ResetKeys();
    void AddExternalNote(int note, int velocity, int channel);
    void SetComputerKeyboardBase(int note);
    void SetKeyRange(int low, int high);
    void SetOctave(int octave);
    void SetHold(bool hold);
    void RefreshKeyFlags();
    void UpdateScale();
    int NextMpeChannel() const;
    // Key under a point: note - 24, or below -12 for none.
    int KeyAtPoint(const VSTGUI::CPoint& point) const;
    void LayoutKeys();

    int GetNoteSlot(int note) const { return note >= 0 && note < 128 ? m_noteSlot[size_t(note)] : -1; }
    bool IsKeyDisabled(int note) const { return KeyFlags(note) == 0; }
    bool IsPatternKey(int note) const { return (KeyFlags(note) & 2) != 0; }
    bool IsSampleMappedKey(int note) const { return (KeyFlags(note) & 4) != 0; }
    bool IsKeyInScale(int note) const;
    bool IsKeyPressed(int note) const { return GetNoteSlot(note) >= 0; }
    static bool IsBlackKey(int note);
    VSTGUI::CColor GetColor(int which, float intensity, float alpha) const;
    // The computer-keyboard letter shown on a key ("" for none).
    std::string GetKeyLetter(int note) const;
    // The octave label of a C key ("" for other keys).
    static std::string GetOctaveLabel(int note);

    const std::vector<SHeldNote>& GetHeldNotes() const { return m_held; }
    const VSTGUI::CRect& GetKeyRect(int note) const { return m_keyRects[size_t(note & 127)]; }
    int GetFirstKey() const { return m_firstKey; }
    int GetLastKey() const { return m_lastKey; }
    int GetOctavePosition() const { return m_octavePosition; }
    int GetOctaveWidth() const { return m_octaveWidth; }
    int GetDrawMode() const { return m_drawMode; }
    int GetMpeChannel() const { return m_mpeChannel; }
    bool IsHold() const { return m_hold; }
    bool IsDialogKeyboard() const { return m_dialogKeyboard; }
    int GetWhiteKeyLength() const { return m_whiteKeyLength; }
    int GetBlackKeyLength() const { return m_blackKeyLength; }
    int GetComputerKeyboardBase() const { return m_computerKeyboardBase; }
    CMyImageList* GetKeyImage(int slot) const { return m_images[size_t(slot)].get(); }
    int GetShownScale() const { return m_shownScale; }
    int GetShownRoot() const { return m_shownRoot; }
    bool HasScale() const { return m_hasScale; }

private:
    int KeyFlags(int note) const { return note >= 0 && note < 128 ? m_keyFlags[size_t(note)] : 0; }
    // The parameter value of an index as the control last heard it; 0 without the parameter.
    float ParameterValue(int index) const;
    void Send(int status, int data1, int data2);
    void EndEntry(int slot);
    void FillKey(VSTGUI::CDrawContext* context, int note, int which) const;
    void DrawDrawnKey(VSTGUI::CDrawContext* context, int note) const;
    void DrawImageKey(VSTGUI::CDrawContext* context, int note) const;
    void DrawLabels(VSTGUI::CDrawContext* context) const;
    void ScrollBackAfterResize();

    const SSkinColor* m_colors[kColorCount] = {};
    std::array<VSTGUI::SharedPointer<CMyImageList>, kKeyImages> m_images;
    int32_t m_keyOffsets[kKeyImages] = {};
    bool m_imagesComplete = true;
    int32_t m_imageDrawing = 0;
    int32_t m_horizontalScale = 100;
    CSkinStyleImpl* m_textStyle = nullptr;
    int32_t m_labelMargin = 2;
    int32_t m_size = 0;
    bool m_dialogKeyboard = false;
    int32_t m_octavePosition = 3;
    int32_t m_octaveWidth = 0;
    int32_t m_whiteKeyLength = 0;
    int32_t m_blackKeyLength = 0;
    int32_t m_keyRangeLow = 0;
    int32_t m_keyRangeHigh = 127;
    std::array<int32_t, 128> m_keyFlags {};
    std::array<VSTGUI::CRect, 128> m_keyRects {};
    int32_t m_firstKey = 0;
    int32_t m_lastKey = -1;
    int32_t m_drawMode = 1;
    // The scale shown: a copy of the engine scale's key markers for the shown root, so the
    // keyboard never selects a root on the scale that every instance's audio thread reads.
    int32_t m_shownScale = -2;
    int32_t m_shownRoot = -2;
    bool m_hasScale = false;
    int32_t m_scaleDegrees = 0;
    std::array<int32_t, 128> m_scaleMarkers {};
    std::vector<SHeldNote> m_held;
    std::array<int32_t, 128> m_noteSlot {};
    int32_t m_mpeChannel = 0;
    bool m_pressed = false;
    int32_t m_currentKey = -1;
    int32_t m_previousKey = kNoKey;
    VSTGUI::CPoint m_dragStart;
    int32_t m_dragStartOctave = 0;
    bool m_hold = false;
    int32_t m_computerKeyboardBase = -1;
};
