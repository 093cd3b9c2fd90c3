// The skin element builders and editor classes of the sample, waveform and wavetable editors,
// entered into the skins' view factory and the editor factory by the editor root when it starts.
#pragma once
#include "platform/vstgui/vstgui.h"

class CWaveChooser;
struct SElementRecord;
struct SWaveChooserIcons;

// Registers every builder of this library (and its editor classes) once; Unregister takes the
// element builders out again (tests that build with and without them).
void RegisterEditorBuilders();
void UnregisterEditorBuilders();
// The element names the builders serve.
const char* const* GetEditorBuilderNames(int* count);

// What every chooser's builder reads alike: the five icon strips of the element's record.
SWaveChooserIcons ChooserIcons(const SElementRecord& record);
