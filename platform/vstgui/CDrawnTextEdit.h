// The text entry both back ends use: drawn by the frame over its views, fed with the frame's keys.
#pragma once
#include "platform/vstgui/IPlatformTextEdit.h"

namespace VSTGUI {

class CFrame;

class CDrawnTextEdit : public IPlatformTextEdit
{
public:
    CDrawnTextEdit(CFrame* frame, IPlatformTextEditCallback* callback);
    ~CDrawnTextEdit() override;

    std::string getText() override { return m_text; }
    bool setText(UTF8StringPtr text) override;
    bool updateSize() override;

    // True when the edit used the key.
    bool onKeyDown(VstKeyCode& key);
    void draw(CDrawContext* context);
    CRect getFrameRect() const { return m_rect; }
    size_t getCaret() const { return m_caret; }
    // Ctrl+A selects the whole text: what is typed next replaces it, Backspace or Delete clears it.
    bool isAllSelected() const { return m_allSelected; }
    bool isDispatchingKey() const { return m_dispatching; }
    // A click outside the edit ends the entry without Return.
    void endByClick();
    void onFrameGone() { m_frame = nullptr; }

private:
    bool insert(int32_t codePoint);
    void changed();

    CFrame* m_frame;
    IPlatformTextEditCallback* m_callback;
    std::string m_text;
    size_t m_caret {0};
    CRect m_rect;
    bool m_dispatching {false};
    bool m_allSelected {false};
};

} // namespace VSTGUI
