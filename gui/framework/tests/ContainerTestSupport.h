// Shared pieces of the container tests: a skin style, panel templates and image lists written for
// the tests, an editor tree over a real preset tree, offscreen frames and golden-image checks.
#pragma once
#include "gui/framework/BaseControl.h"
#include "gui/framework/BaseEditor.h"
#include "gui/framework/BaseViewContainer.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/SkinServices.h"
#include "platform/vstgui/vstgui.h"
#include "presettree/ChunkTypes.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/tests/TreeFixture.h"
#include "gui/framework/tests/DrawTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace containertest
{
using namespace VSTGUI;

// The palette the drawing tests use, so that every golden image shows one product.
using drawtest::kAccent;
using drawtest::kBackground;
using drawtest::kPanel;
using drawtest::kRaised;
using drawtest::kText;
inline constexpr CColor kFrameLine = drawtest::kOutline;

class CTestStyle : public CSkinStyle
{
public:
    CTestStyle(CColor back, CColor frame, CColor fore, float lineWidth = 1.f, float radius = 4.f, float fontSize = 11.f)
        : m_back(back), m_frame(frame), m_fore(fore), m_lineWidth(lineWidth), m_radius(radius), m_fontSize(fontSize)
    {
    }
    float GetLineWidth() const override { return m_lineWidth; }
    float GetTopLeftRadius() const override { return m_radius; }
    void GetBackColor(CColor& out, float intensity, float alpha) const override { out = Shade(m_back, intensity, alpha); }
    void GetFrameColor(CColor& out, float intensity, float alpha) const override { out = Shade(m_frame, intensity, alpha); }
    void GetForeColor(CColor& out, float intensity, float alpha) const override { out = Shade(m_fore, intensity, alpha); }
    void DrawText(CDrawContext* context, const CRect& rect, const char* text, float alpha) const override
    {
        if (!text || !text[0])
            return;
        auto font = makeOwned<CFontDesc>("DejaVu Sans", m_fontSize);
        context->setFont(font);
        context->setFontColor(Shade(kText, 1.f, alpha));
        context->drawString(text, rect, kCenterText, true);
    }
    void DrawBox(CDrawContext* context, const CRect& rect, const char* text) const override
    {
        const CColor back = Shade(m_back, 1.f, 1.f), frame = Shade(m_frame, 1.f, 1.f);
        DrawRoundRect(context, rect, m_radius, m_radius, m_radius, m_radius, kDrawFilledAndStroked, m_lineWidth, &frame,
                      &back);
        DrawText(context, rect, text, 1.f);
    }

private:
    static CColor Shade(CColor c, float intensity, float alpha)
    {
        CColor out;
        ShadeColor(&out, &c, intensity, alpha);
        return out;
    }

    CColor m_back, m_frame, m_fore;
    float m_lineWidth, m_radius, m_fontSize;
};

// A view that shows a text, for the labels inside panels.
class CTestLabel : public CView
{
public:
    CTestLabel(const CRect& r, std::string text, float size = 11.f) : CView(r), m_text(std::move(text)), m_size(size) {}
    void draw(CDrawContext* context) override
    {
        auto font = makeOwned<CFontDesc>("DejaVu Sans", m_size);
        context->setFont(font);
        context->setFontColor(kText);
        context->drawString(m_text.c_str(), getViewSize(), kCenterText, true);
        setDirty(false);
    }
    const std::string& GetText() const { return m_text; }

private:
    std::string m_text;
    float m_size;
};

// A knob-like dial, so that panels look like the module panels they stand for.
class CTestDial : public CView
{
public:
    CTestDial(const CRect& r, float value) : CView(r), m_value(value) {}
    void draw(CDrawContext* context) override
    {
        const CRect r = getViewSize();
        const CPoint c = r.getCenter();
        const float radius = std::min(r.getWidth(), r.getHeight()) * 0.5f - 3.f;
        const CRect ring(c.x - radius, c.y - radius, c.x + radius, c.y + radius);
        context->setDrawMode(kAntiAliasing);
        context->setLineWidth(3.f);
        context->setFrameColor(kRaised);
        context->drawArc(ring, 135.f, 405.f, kDrawStroked);
        context->setFrameColor(kAccent);
        context->drawArc(ring, 135.f, 135.f + 270.f * m_value, kDrawStroked);
        context->setDrawMode(kAliasing);
        setDirty(false);
    }

private:
    float m_value;
};

// Builds panels of a fixed size bound to the node: a styled box, the node's name and two dials.
class CTestTemplate : public CViewTemplate
{
public:
    CTestTemplate(float width, float height, CSkinStyle* style, std::string tag = {})
        : m_width(width), m_height(height), m_style(style), m_tag(std::move(tag))
    {
    }
    CView* Instantiate(CFrame* frame, CViewContainer*, CBaseEditor* editor, CChunkInstance* node,
                       CComplexMidiSynthPreset*, bool hiRes, const CSkinElement* element) override
    {
        ++instantiated;
        lastElement = element;
        lastNode = node;
        if (refuse)
            return nullptr;
        if (makePlainView)
            return new CView(CRect(0, 0, m_width, m_height));
        auto* panel = new CBaseViewContainer(CRect(0, 0, m_width, m_height), frame,
                                             node && EditorOf(node) ? EditorOf(node) : editor, nullptr, m_style,
                                             node, 0, 0, hiRes, 0, 0, 0, this, 0);
        panel->setTransparency(true);
        std::string title = m_tag;
        if (node && title.empty())
            title = node->GetName(true);
        panel->addView(new CTestLabel(CRect(4, 4, m_width - 4, 20), title));
        if (m_width >= 60 && m_height >= 60)
        {
            panel->addView(new CTestDial(CRect(8, 24, 40, 56), 0.3f));
            panel->addView(new CTestDial(CRect(m_width - 40, 24, m_width - 8, 56), 0.7f));
        }
        return panel;
    }
    float GetHeight() const override { return m_height; }

    int instantiated = 0;
    const CSkinElement* lastElement = nullptr;
    CChunkInstance* lastNode = nullptr;
    bool refuse = false;
    bool makePlainView = false;

private:
    float m_width, m_height;
    CSkinStyle* m_style;
    std::string m_tag;
};

// A button image of one frame drawn at run time at 100 % and 200 %: a rounded square with a symbol.
inline CMyImageList* MakeSymbolImage(char symbol, float size = 16.f)
{
    CBitmap* result = nullptr;
    for (double scale : {1.0, 2.0})
    {
        auto context = COffscreenContext::create(nullptr, size, size, scale);
        context->beginDraw();
        context->setDrawMode(kAntiAliasing);
        context->setFrameColor(kText);
        context->setLineWidth(1.f);
        auto path = SharedPointer<CGraphicsPath>::adopt(new CGraphicsPath());
        path->addRoundRect(CRect(0.5f, 0.5f, size - 0.5f, size - 0.5f), 3.f);
        context->drawGraphicsPath(path, CDrawContext::kPathStroked);
        const float c = size / 2.f;
        if (symbol == '+' || symbol == '-')
            context->drawLine(CPoint(c - 4, c), CPoint(c + 4, c));
        if (symbol == '+')
            context->drawLine(CPoint(c, c - 4), CPoint(c, c + 4));
        if (symbol == '=')
            for (float dy : {-3.f, 0.f, 3.f})
                context->drawLine(CPoint(c - 4, c + dy), CPoint(c + 4, c + dy));
        context->endDraw();
        if (!result)
        {
            result = context->getBitmap();
            result->remember();
        }
        else
            result->addBitmap(context->getBitmap()->getPlatformBitmap());
    }
    return new CMyImageList(result);
}

// Owns an image list for a test.
struct SImage
{
    explicit SImage(char symbol) : list(MakeSymbolImage(symbol)) {}
    ~SImage() { list->forget(); }
    SImage(const SImage&) = delete;
    SImage& operator=(const SImage&) = delete;
    CMyImageList* list;
};

// A control of a named kind (group button, up/down button, ...), as the controls library makes them.
class CKindControl : public CBaseControl
{
public:
    CKindControl(const char* kind, const CRect& r = CRect(0, 0, 10, 10))
        : CBaseControl(r, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false, 0), m_kind(kind)
    {
        setMax(1000.f);
    }
    bool isTypeOf(IdStringPtr name) const override
    {
        return (name && m_kind == name) || CBaseControl::isTypeOf(name);
    }

private:
    std::string m_kind;
};

// A root editor that records the dialogs it is asked to close.
class CRecordingMasterEditor : public CMasterEditor
{
public:
    void CloseDialog(CViewContainer* dialog) override { closed.push_back(dialog); }
    std::vector<CViewContainer*> closed;
};

// A preset tree with an editor tree over it, as the editor root builds it.
class EditorTreeTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        // Two layers, so that panels can be moved from one to the other.
        while (root->GetLayers()->GetChildCount() < 2)
            ASSERT_NE(nullptr, root->GetLayers()->AddNewItem(CT_LAYER, -1, false, true));
        editor = std::make_unique<CRecordingMasterEditor>();
        editor->SetChunk(root);
    }
    void TearDown() override
    {
        editor.reset();
        treetest::TreeTest::TearDown();
    }

    std::unique_ptr<CRecordingMasterEditor> editor;
};

// An offscreen frame of the given size and scale holding one view.
struct OffscreenFrame
{
    OffscreenFrame(const CRect& size, double scale = 1.0, CColor background = kBackground)
    {
        frame = new CFrame(size, nullptr);
        frame->setBackgroundColor(background);
        IPlatformFrameConfig config;
        config.scaleFactor = scale;
        EXPECT_TRUE(frame->open(nullptr, PlatformType::kOffscreen, &config));
        platform = static_cast<COffscreenPlatformFrame*>(frame->getPlatformFrame());
        platform->setTicks(1000);
    }
    ~OffscreenFrame()
    {
        if (frame)
            frame->close();
    }
    OffscreenFrame(const OffscreenFrame&) = delete;
    OffscreenFrame& operator=(const OffscreenFrame&) = delete;

    CFrame* frame = nullptr;
    COffscreenPlatformFrame* platform = nullptr;
};

using drawtest::ExpectMatchesGolden;

// Children of a container in order.
inline std::vector<CView*> Children(const CViewContainer* c) { return {c->getChildren().begin(), c->getChildren().end()}; }
}  // namespace containertest
