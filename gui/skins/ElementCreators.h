// The creators of the factory's element names, shared by the template and its creator files.
#pragma once
#include "gui/skins/ViewTemplate.h"

#include <vector>

namespace skincreators
{
struct SCreatorEntry
{
    const char* name;
    CViewTemplateImpl::Creator creator;
};
// Every element name with its creator, in the factory's table order.
const std::vector<SCreatorEntry>& GetCreatorTable();

// The framework's containers and multi views, built whole here.
void AddFrameworkCreators(std::vector<SCreatorEntry>& table);
// Every other element: the reading half, handed to the builder registered for its name.
void AddRecordCreators(std::vector<SCreatorEntry>& table);

// The root of a popup dialog template as a dialog container.
VSTGUI::CView* CreateDialogContainer(CViewTemplateImpl* owner, const tinyxml2::XMLElement* element,
                                     VSTGUI::CFrame* frame, CBaseEditor* editor, CChunkInstance* node,
                                     int32_t dialogOption, VSTGUI::CControl* openingButton);

// Hands a record to the builder of its element; no builder builds nothing (logged once a name).
VSTGUI::CView* BuildFromRecord(SElementRecord& record);
// The common view attributes into the record (rectangle, margin, anchors, image, id, tooltips).
void ReadCommonView(CViewTemplateImpl* owner, const tinyxml2::XMLElement* e, SElementRecord& record);
}  // namespace skincreators
