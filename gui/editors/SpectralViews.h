// The spectral filter and spectrum views of the waveform and wavetable editor dialogs, declared
// with their builders: each pair of twins edits the filter curve or the harmonic spectrum of the
// dialog it serves. Their drawing and editing follow with the sample-map editor's views; until
// then a refresh only redraws.
#pragma once
#include "gui/framework/BaseControl.h"

struct SElementRecord;

class CSpectralFilterEditorView : public CBaseControl
{
public:
    using CBaseControl::CBaseControl;
    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CSpectralFilterEditorView(*this); }
    void Refresh() override {}
};

class CWavetableSpectralFilterEditorView : public CSpectralFilterEditorView
{
public:
    using CSpectralFilterEditorView::CSpectralFilterEditorView;
    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CWavetableSpectralFilterEditorView(*this); }
};

class CSpectrumEditorView : public CBaseControl
{
public:
    using CBaseControl::CBaseControl;
    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CSpectrumEditorView(*this); }
    void Refresh() override {}
};

class CWavetableSpectrumEditorView : public CSpectrumEditorView
{
public:
    using CSpectrumEditorView::CSpectrumEditorView;
    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CWavetableSpectrumEditorView(*this); }
};

// The element builders; in the wavetable editor's dialog they build the wavetable twins.
VSTGUI::CView* BuildSpectralFilterEditorView(const SElementRecord& record);
VSTGUI::CView* BuildSpectrumEditorView(const SElementRecord& record);
