// The response views: a filter module's magnitude response with its cutoff handles, the two- and
// four-band equaliser responses with a handle per movable band, and the chorus and phaser
// effects' comb responses (no handles).
#pragma once
#include "gui/displays/FrequencyDisplay.h"
#include "modules/filters/FilterResponse.h"

#include <new>

class CSampleRateTables;

// Input counts and the chunk parameter positions each view binds (by the node's chunk type for
// the filter and the two-band equaliser); -1 binds nothing.
inline constexpr int kFilterViewInputs = 17;
inline constexpr int kEQ2ViewInputs = 6;
inline constexpr int kEQ4ViewInputs = 16;
inline constexpr int kChorusViewInputs = 3;
inline constexpr int kPhaserViewInputs = 5;
// The filter model of a chunk type (19..27 give 0..8); -1 for any other type.
int FilterModelOfChunkType(int chunkType);
// The position of filter input u of a model's node, -1 when unbound.
int FilterViewParameterIndex(int model, int input);

// The equaliser gain of a 0..1 gain value: 0.25 x 16^((i - 1) / 126), index (int)(v x 127).
float EqualizerGain(float value);

class CFilterSpectrumView : public CBaseFrequencyDisplay
{
public:
    CFilterSpectrumView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background,
                        const SFrequencyDisplayColors& colors, const SFrequencyDisplaySettings& settings, bool hiRes,
                        CParameter** parameters, int count, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                        int inset, const char* tooltipTitle, const char* tooltipText, const char* name);
    CFilterSpectrumView(const CFilterSpectrumView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CFilterSpectrumView(*this); }
    void ComputeResponse(bool modulated) override;
    void DrawHandles(VSTGUI::CDrawContext* context) override;
    bool HitTestHandles(const VSTGUI::CPoint& position, const VSTGUI::CButtonState& buttons) override;

    int GetModel() const { return m_model; }
    // The model's response inputs from the plain or the live values (type, slope, boost and the
    // formant sets always plain).
    SFilterResponseInputs GetInputs(bool modulated) const;
    const VSTGUI::CRect& GetHandleRect(int i) const { return i == 0 ? m_handle1 : m_handle2; }

private:
    VSTGUI::CRect m_handle1, m_handle2;
    int m_model = 0;
};

class CEQ2View : public CBaseFrequencyDisplay
{
public:
    using CBaseFrequencyDisplay::CBaseFrequencyDisplay;
    CEQ2View(const CEQ2View& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CEQ2View(*this); }
    void ComputeResponse(bool modulated) override;
    void DrawHandles(VSTGUI::CDrawContext* context) override;
    bool HitTestHandles(const VSTGUI::CPoint& position, const VSTGUI::CButtonState& buttons) override;
    const VSTGUI::CRect& GetHandleRect(int i) const { return m_handles[i]; }

private:
    VSTGUI::CRect m_handles[2];
};

class CEQ4View : public CBaseFrequencyDisplay
{
public:
    using CBaseFrequencyDisplay::CBaseFrequencyDisplay;
    CEQ4View(const CEQ4View& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CEQ4View(*this); }
    void ComputeResponse(bool modulated) override;
    void DrawHandles(VSTGUI::CDrawContext* context) override;
    bool HitTestHandles(const VSTGUI::CPoint& position, const VSTGUI::CButtonState& buttons) override;
    const VSTGUI::CRect& GetHandleRect(int i) const { return m_handles[i]; }

private:
    // The grid on the frequencies the equaliser runs at, relative to half the engine's rate.
    void BuildSoundAxis(const CSampleRateTables* tables);

    VSTGUI::CRect m_handles[4];
};

class CChorusSpectrumView : public CBaseFrequencyDisplay
{
public:
    using CBaseFrequencyDisplay::CBaseFrequencyDisplay;
    CChorusSpectrumView(const CChorusSpectrumView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CChorusSpectrumView(*this); }
    void ComputeResponse(bool modulated) override;
    void DrawHandles(VSTGUI::CDrawContext*) override {}
    bool HitTestHandles(const VSTGUI::CPoint&, const VSTGUI::CButtonState&) override { return false; }
};

class CPhaserSpectrumView : public CBaseFrequencyDisplay
{
public:
    using CBaseFrequencyDisplay::CBaseFrequencyDisplay;
    CPhaserSpectrumView(const CPhaserSpectrumView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CPhaserSpectrumView(*this); }
    void ComputeResponse(bool modulated) override;
    void DrawHandles(VSTGUI::CDrawContext*) override {}
    bool HitTestHandles(const VSTGUI::CPoint&, const VSTGUI::CButtonState&) override { return false; }
};
