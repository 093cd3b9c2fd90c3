// The element builders of the wavetable editor and its chooser, kept in their own table beside the
// waveform and sample editors' (EditorBuilders.cpp enters both).
#pragma once
#include "platform/vstgui/vstgui.h"

struct SElementRecord;

struct SWavetableBuilderEntry
{
    const char* name;
    VSTGUI::CView* (*build)(const SElementRecord&);
};

// The table, ended by a null entry.
const SWavetableBuilderEntry* GetWavetableEditorBuilders();
