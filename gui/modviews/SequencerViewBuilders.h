// The builders of the sequencer and envelope editors for the skins' view factory: the step
// sequencer's pattern view (entered for the displays' pattern element), the key range strip and
// the noise view.
#pragma once

void RegisterSequencerViewBuilders();
void UnregisterSequencerViewBuilders();
// The element names the builders serve.
const char* const* GetSequencerViewBuilderNames(int* count);
