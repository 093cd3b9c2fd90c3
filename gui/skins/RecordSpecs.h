// How each element of the higher libraries is read: the steps around its value list and the
// values in the order its class's constructor takes them.
#pragma once
#include "gui/skins/ViewTemplate.h"

#include <cstdint>
#include <vector>

namespace skincreators
{
enum ERecordFlags : uint32_t
{
    kNodeGroup = 1,               // "parameterGroupId" under the element's node; none found builds nothing
    kTemplateGroup = 2,           // the same from the template's current node
    kControl = 4,                 // "controlId": found, the node and editor become its owner's
    kControlRequired = 8,         // as kControl; no parameter builds nothing
    kNeedImage = 16,              // no usable background image builds nothing
    kImageCentered = 32,          // the rectangle is centred on one frame of the image
    kAnchorsAfterInit = 64,
    kNoInit = 128,
    kTransparencyBeforeInit = 256,
    kTransparencyAfterInit = 512,
    kRegisterId = 1024,           // registered in the editor under "id"
    kMultiViewId = 2048,          // "MultiViewId" looked up in the element's editor
};

using RecordHook = bool (*)(CViewTemplateImpl* owner, const tinyxml2::XMLElement* element, SElementRecord& record);

struct SRecordSpec
{
    const char* element;
    uint32_t flags;
    std::vector<const char*> values;
    RecordHook before {nullptr};  // after the common steps, before the value list; false builds nothing
    RecordHook after {nullptr};   // after the value list; false builds nothing
};

const std::vector<SRecordSpec>& GetRecordSpecs();
const SRecordSpec* FindRecordSpec(const char* elementName);

// Reads an element into its record without building; false when the element builds nothing.
bool ReadRecord(CViewTemplateImpl* owner, const tinyxml2::XMLElement* element, VSTGUI::CViewContainer* parent,
                VSTGUI::CFrame* frame, CBaseEditor* editor, CChunkInstance* node, SElementRecord& record);
void ReadValue(CViewTemplateImpl* owner, const tinyxml2::XMLElement* element, SElementRecord& record,
               const char* spec);
int32_t ReadAlignment(const tinyxml2::XMLElement* element, const char* attribute, const char* const* words,
                      const CSkinStyleImpl* style);
}  // namespace skincreators
