// The builders of the effect, key and waveshaper displays, registered with the others by
// RegisterDisplayBuilders.
#pragma once
#include "platform/vstgui/vstgui.h"

// A forward declaration is enough here, since the builders take the record by reference; code that
// reads its fields needs the full definition.
struct SElementRecord;

// The builders share one signature, a record in and a base view pointer out, so a single function
// pointer type fits them all.
VSTGUI::CView* BuildLoFiView(const SElementRecord& record);
VSTGUI::CView* BuildCompressionView(const SElementRecord& record);
VSTGUI::CView* BuildDriveView(const SElementRecord& record);
VSTGUI::CView* BuildVocoderAnalysisView(const SElementRecord& record);
VSTGUI::CView* BuildKeyboardZoneView(const SElementRecord& record);
VSTGUI::CView* BuildKeyScalerView(const SElementRecord& record);
VSTGUI::CView* BuildWaveshaperView(const SElementRecord& record);
VSTGUI::CView* BuildWaveshaperCurveView(const SElementRecord& record);
VSTGUI::CView* BuildAdditiveOscView(const SElementRecord& record);
VSTGUI::CView* BuildVoiceModifierView(const SElementRecord& record);
VSTGUI::CView* BuildLFODualWaveformView(const SElementRecord& record);
