// The builders of the module displays: each element name of the skin factory gets one small
// builder that constructs its class from the element's record and runs the steps every display
// shares after construction (anchors, Init, transparency, registration under its "id").
#pragma once
#include "platform/vstgui/vstgui.h"

struct SElementRecord;
struct SStepPatternColours;
struct SStepPatternSettings;
class CBaseControl;

// Registers the builders of every module display with the skins' view factory; once is enough.
void RegisterDisplayBuilders();
void UnregisterDisplayBuilders();
// The element names the builders serve.
const char* const* GetDisplayBuilderNames(int* count);

// The steps after construction: anchors (before or after Init as the record says), Init,
// transparency and the view's registration. Returns the view.
VSTGUI::CView* FinishDisplay(CBaseControl* view, const SElementRecord& record);

// The pattern views' colours and sizes from their element's record.
SStepPatternColours StepPatternColours(const SElementRecord& record);
SStepPatternSettings StepPatternSettings(const SElementRecord& record);
// The element "CArpeggiatorView" bound to a sequencer node builds the step sequencer's view, which
// a library above this one provides.
using ElementBuildFunction = VSTGUI::CView* (*)(const SElementRecord& record);
void SetSequencerPatternBuilder(ElementBuildFunction builder);
