// The skin element builders of the preset browser, entered into the skins' view factory by the
// editor root when it starts. Each part of the browser keeps its own table in its own file.
#pragma once
#include "platform/vstgui/vstgui.h"

struct SElementRecord;

struct SBrowserBuilderEntry
{
    const char* name;
    VSTGUI::CView* (*build)(const SElementRecord&);
};

// Registers every builder of this library (and its dialog editors) once; Unregister takes the
// element builders out again (tests that build with and without them).
void RegisterBrowserBuilders();
void UnregisterBrowserBuilders();
// The element names the builders serve.
const char* const* GetBrowserBuilderNames(int* count);

// The tables, each ended by a null entry: the preset lists, filters and dropdowns
// (PresetListBuilders.cpp), the preset menus and save buttons (PresetMenuBuilders.cpp), the
// product pages (ProductBuilders.cpp).
const SBrowserBuilderEntry* GetPresetListBuilders();
const SBrowserBuilderEntry* GetPresetMenuBuilders();
const SBrowserBuilderEntry* GetProductBuilders();
