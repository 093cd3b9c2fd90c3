// The view factory's builders of the controls library: each takes the record the skins read for
// its element, constructs the control with those values and takes the element's later steps
// (anchors, page bindings, Init, transparency). The editor root registers them once at start.
#pragma once
#include <vector>

class CBaseView;
struct SElementRecord;

void RegisterControlBuilders();
void UnregisterControlBuilders();
// The element names that have a builder here.
const std::vector<const char*>& GetControlElementNames();

// The later steps every control element takes after construction: anchors (before or after Init
// as the element says), Init, transparency.
void FinishControl(CBaseView* view, const SElementRecord& record);
