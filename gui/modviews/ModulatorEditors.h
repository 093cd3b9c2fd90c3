// Editors the editor factory makes for the modulator, the multistage envelope and the step LFO:
// each keeps related parameters of its node consistent while the user edits them.
#pragma once
#include "gui/framework/BaseEditor.h"

// Caps the modulator's "fs" by the number in the node's key ("m1" 2, "m2" 3, "m3" 6, "m4" 7).
class CModulatorEditor : public CBaseEditor
{
public:
    CModulatorEditor(CBaseEditor* parent, CChunkInstance* node) : CBaseEditor(parent, node) {}
    bool ValidateValue(int index, float& value) override;
};

// Keeps the loop start at or below the loop end, and the loop end between the loop start and
// the last stage.
class CMSEGEnvelopeEditor : public CBaseEditor
{
public:
    CMSEGEnvelopeEditor(CBaseEditor* parent, CChunkInstance* node) : CBaseEditor(parent, node) {}
    bool ValidateValue(int index, float& value) override;
};

// Sync on sets the rate to its first step; the loop start never passes the last step.
class CSequencerLFOEditor : public CBaseEditor
{
public:
    CSequencerLFOEditor(CBaseEditor* parent, CChunkInstance* node) : CBaseEditor(parent, node) {}
    void valueChanged(VSTGUI::CControl* control) override;
};

// Enters the editors of this library into the editor factory (the master sequencer dialog's too);
// once is enough.
void RegisterModViewEditors();
