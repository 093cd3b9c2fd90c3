// What the containers need of the skins, which live above this library: templates that build a
// view tree for a node, and styles that draw boxes and texts. The skins implement them.
#pragma once
#include "platform/vstgui/vstgui.h"

#include <cstdint>

class CBaseEditor;
class CChunkInstance;
class CComplexMidiSynthPreset;
// One element of a skin file (a template's root or one of its children); opaque here.
class CSkinElement;

class CViewTemplate
{
public:
    virtual ~CViewTemplate() = default;
    // Builds the view tree of element (the template's own root element when null) for the node,
    // with the node's editor when a node is given; one reference for the caller, null on failure.
    virtual VSTGUI::CView* Instantiate(VSTGUI::CFrame* frame, VSTGUI::CViewContainer* container, CBaseEditor* editor,
                                       CChunkInstance* node, CComplexMidiSynthPreset* preset, bool hiRes,
                                       const CSkinElement* element) = 0;
    // The template's height, scaled by the skin.
    virtual float GetHeight() const = 0;
};

// A number of the skin (a line width, a radius, a height), already scaled by the skin; the skins'
// macros implement it.
struct ISkinMacro
{
    virtual ~ISkinMacro() = default;
    virtual float GetFloat() const = 0;
    int32_t GetInt() const { return int32_t(GetFloat()); }
};

class CSkinStyle
{
public:
    virtual ~CSkinStyle() = default;
    // Scaled by the skin (the line width at least 1) and by the high-resolution factor.
    virtual float GetLineWidth() const = 0;
    virtual float GetTopLeftRadius() const = 0;
    // The style's colours shaded by its own intensity and alpha times the factors.
    virtual void GetBackColor(VSTGUI::CColor& out, float intensity, float alpha) const = 0;
    virtual void GetFrameColor(VSTGUI::CColor& out, float intensity, float alpha) const = 0;
    virtual void GetForeColor(VSTGUI::CColor& out, float intensity, float alpha) const = 0;
    // A text in the rectangle with the style's font, colour and margins.
    virtual void DrawText(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, const char* text,
                          float alpha) const = 0;
    // The style's box (corner radii, line width, back and frame colours), with the text when given.
    virtual void DrawBox(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, const char* text) const = 0;
};

// Draws a style's box in a rectangle, with a text when one is given; nothing without a style.
inline void DrawSkinStyle(VSTGUI::CDrawContext* context, const CSkinStyle* style, const VSTGUI::CRect& rect,
                          const char* text)
{
    if (context && style)
        style->DrawBox(context, rect, text);
}
