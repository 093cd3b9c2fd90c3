/*
 * Holds a UTF-8 string, a caret kept as a byte offset on a character boundary and a select-all
 * flag, edits them from key events and paints the result. A key enters at onKeyDown, which moves
 * the caret, edits the text or asks the callback to end the entry. Edits made by keys finish in
 * changed(), which repaints and then tells the callback. The constructor makes the edit the
 * frame's active one and the destructor withdraws it; the frame pointer turns null once the frame
 * lets go, so it is tested before use.
 */
#include "platform/vstgui/CDrawnTextEdit.h"
#include "platform/vstgui/CFrame.h"

#include <cstring>

namespace VSTGUI {

namespace {
// Skips back over continuation bytes (10xxxxxx) to the lead byte of the character before pos. In
// "aé" (61 C3 A9) position 3 steps to 2, sees A9 and stops at 1.
size_t PrevCharStart(const std::string& s, size_t pos)
{
    if (pos == 0)
        return 0;
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80)
        --pos;
    return pos;
}

// The forward counterpart: in "aé" position 1 steps over C3 and A9 and returns 3, the size.
size_t NextCharEnd(const std::string& s, size_t pos)
{
    if (pos >= s.size())
        return s.size();
    ++pos;
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80)
        ++pos;
    return pos;
}

// Counts the bytes that start a character, so the callback's length limit is in code points: "aé"
// is 3 bytes but counts 2.
size_t CountChars(const std::string& s)
{
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// U+20AC takes the three-byte branch and gives E2 82 AC. A value of 0x110000 or more gives an
// empty string.
std::string EncodeUtf8(int32_t cp)
{
    std::string out;
    if (cp < 0x80)
        out += static_cast<char>(cp);
    else if (cp < 0x800)
    {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x110000)
    {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}
} // namespace

CDrawnTextEdit::CDrawnTextEdit(CFrame* frame, IPlatformTextEditCallback* callback) : m_frame(frame), m_callback(callback)
{
    if (UTF8StringPtr t = callback->platformGetText())
        m_text = t;
    m_caret = m_text.size();
    m_rect = callback->platformGetSize();
    // Comes last because setActiveTextEdit reads the edit's rect to repaint it.
    if (m_frame)
        m_frame->setActiveTextEdit(this);
}

CDrawnTextEdit::~CDrawnTextEdit()
{
    // m_frame is already null when another edit has replaced this one, so the newer edit is not
    // withdrawn by mistake.
    if (m_frame && m_frame->getActiveTextEdit() == this)
        m_frame->setActiveTextEdit(nullptr);
}

// Bypasses changed(), so the callback gets no change notice for text set from outside.
bool CDrawnTextEdit::setText(UTF8StringPtr text)
{
    m_allSelected = false;
    m_text = text ? text : "";
    m_caret = m_text.size();
    if (m_frame)
        m_frame->invalidRect(m_rect);
    return true;
}

bool CDrawnTextEdit::updateSize()
{
    // The old area has to be repainted as well, or the edit's pixels would stay behind after a
    // move.
    if (m_frame)
        m_frame->invalidRect(m_rect);
    m_rect = m_callback->platformGetSize();
    if (m_frame)
        m_frame->invalidRect(m_rect);
    return true;
}

// Call it only when m_text and m_caret are both final, since the callback may read the text back.
void CDrawnTextEdit::changed()
{
    if (m_frame)
        m_frame->invalidRect(m_rect);
    m_callback->platformTextDidChange();
}

bool CDrawnTextEdit::insert(int32_t cp)
{
    if (cp < 0x20 && cp != '\n')
        return false;
    // The test against 0x80 is needed because the cast cuts the code point: 0x130 would become
    // 0x30, the digit '0'.
    if (m_callback->platformIsNumeric() && !(std::strchr("0123456789.,-+eE", static_cast<char>(cp)) && cp < 0x80))
        return true; // swallowed: not part of a number
    // Runs before the length check so that a full text can be replaced: with a limit of 3 and
    // "abc" selected, typing x leaves "x".
    if (m_allSelected)
    {
        m_allSelected = false;
        m_text.clear();
        m_caret = 0;
    }
    int32_t maxChars = m_callback->platformGetMaxChars();
    // A limit of zero or less means none. A key over the limit still counts as used, so it does
    // not reach the views.
    if (maxChars > 0 && CountChars(m_text) >= static_cast<size_t>(maxChars))
        return true;
    std::string enc = EncodeUtf8(cp);
    m_text.insert(m_caret, enc);
    m_caret += enc.size();
    changed();
    return true;
}

bool CDrawnTextEdit::onKeyDown(VstKeyCode& key)
{
    // The callbacks below may release the edit; the guard keeps it alive until this method
    // returns.
    SharedPointer<CDrawnTextEdit> guard(this);
    bool multiLine = m_callback->platformIsMultiLine();
    if ((key.modifier & (MODIFIER_CONTROL | MODIFIER_COMMAND)) && (key.character == 'a' || key.character == 'A'))
    {
        m_allSelected = !m_text.empty();
        m_caret = m_text.size();
        if (m_frame)
            m_frame->invalidRect(m_rect);
        return true;
    }
    // Has to precede the switch, whose cases erase a single character.
    if (m_allSelected && (key.virt == VKEY_BACK || key.virt == VKEY_DELETE))
    {
        m_allSelected = false;
        m_text.clear();
        m_caret = 0;
        changed();
        return true;
    }
    // The caret stands at the end after select-all, so Left on a selected "abc" puts it at 2.
    if (key.virt == VKEY_LEFT || key.virt == VKEY_RIGHT || key.virt == VKEY_HOME || key.virt == VKEY_END)
        m_allSelected = false;
    switch (key.virt)
    {
    case VKEY_BACK:
        if (m_caret > 0)
        {
            size_t p = PrevCharStart(m_text, m_caret);
            m_text.erase(p, m_caret - p);
            m_caret = p;
            changed();
        }
        return true;
    case VKEY_DELETE:
        if (m_caret < m_text.size())
        {
            // The caret stays put; the text behind it moves up.
            m_text.erase(m_caret, NextCharEnd(m_text, m_caret) - m_caret);
            changed();
        }
        return true;
    case VKEY_LEFT: m_caret = PrevCharStart(m_text, m_caret); break;
    case VKEY_RIGHT: m_caret = NextCharEnd(m_text, m_caret); break;
    case VKEY_HOME: m_caret = 0; break;
    case VKEY_END: m_caret = m_text.size(); break;
    case VKEY_RETURN:
    case VKEY_ENTER:
        // Only Return adds a line; Enter ends a multi-line entry too.
        if (multiLine && key.virt == VKEY_RETURN)
            return insert('\n');
        [[fallthrough]];
    case VKEY_ESCAPE:
    case VKEY_TAB:
    {
        // The view may handle it itself (an Escape that restores its text); else the entry ends.
        m_dispatching = true;
        // While m_dispatching is set the frame sends keys past this edit, so a callback that hands
        // the key back to the frame does not loop.
        bool handled = m_callback->platformOnKeyDown(key);
        m_dispatching = false;
        // The callback may already have ended the entry or started another, and then focus must
        // not be dropped again.
        if (!handled && m_frame && m_frame->getActiveTextEdit() == this)
            m_callback->platformLooseFocus(key.virt == VKEY_RETURN || key.virt == VKEY_ENTER);
        return true;
    }
    default:
        if (key.character != 0 && !(key.modifier & (MODIFIER_CONTROL | MODIFIER_COMMAND)))
            return insert(key.character);
        return false;
    }
    if (m_frame)
        m_frame->invalidRect(m_rect);
    return true;
}

void CDrawnTextEdit::endByClick()
{
    SharedPointer<CDrawnTextEdit> guard(this);
    m_callback->platformLooseFocus(false);
}

void CDrawnTextEdit::draw(CDrawContext* context)
{
    CRect r = m_rect;
    context->saveGlobalState();
    context->setDrawMode(kAliasing);
    context->setFillColor(m_callback->platformGetBackColor());
    context->drawRect(r, kDrawFilled);
    CPoint inset = m_callback->platformGetTextInset();
    CRect textRect = r;
    textRect.inset(inset.x, inset.y);
    if (CFontRef font = m_callback->platformGetFont())
        context->setFont(font);
    context->setFontColor(m_callback->platformGetFontColor());
    CHoriTxtAlign align = m_callback->platformGetHoriTxtAlign();
    // Lines stacked from the top when multi-line; one centred line otherwise.
    std::vector<std::string> lines;
    // Yields at least one line, so an empty text still has a place for the caret.
    size_t start = 0;
    for (;;)
    {
        size_t nl = m_text.find('\n', start);
        lines.push_back(m_text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    CCoord lineHeight = context->getFontHeight() * 1.2f;
    size_t caretLine = 0, caretCol = m_caret;
    for (size_t i = 0, pos = 0; i < lines.size(); ++i)
    {
        if (m_caret >= pos && m_caret <= pos + lines[i].size())
        {
            caretLine = i;
            caretCol = m_caret - pos;
        }
        pos += lines[i].size() + 1;
    }
    for (size_t i = 0; i < lines.size(); ++i)
    {
        CRect lr = textRect;
        if (lines.size() > 1)
        {
            lr.top = textRect.top + lineHeight * static_cast<CCoord>(i);
            lr.bottom = lr.top + lineHeight;
        }
        if (m_allSelected)
        {
            // The selection: the line's text on the font colour's tint.
            CCoord w = context->getStringWidth(lines[i].c_str());
            CCoord x = align == kCenterText ? lr.left + (lr.getWidth() - w) / 2 : align == kRightText ? lr.right - w : lr.left;
            CCoord h = std::min(lr.getHeight(), context->getFontHeight() * 1.2f);
            CColor tint = m_callback->platformGetFontColor();
            tint.alpha = 90;
            context->setFillColor(tint);
            context->drawRect(CRect(x, lr.top + (lr.getHeight() - h) / 2, x + w, lr.top + (lr.getHeight() + h) / 2),
                              kDrawFilled);
        }
        context->drawString(lines[i].c_str(), lr, align, true);
        if (i == caretLine && !m_allSelected)
        {
            CCoord lineW = context->getStringWidth(lines[i].c_str());
            CCoord before = context->getStringWidth(lines[i].substr(0, caretCol).c_str());
            CCoord x = lr.left + before;
            if (align == kCenterText)
                x = lr.left + (lr.getWidth() - lineW) / 2 + before;
            else if (align == kRightText)
                x = lr.right - lineW + before;
            CCoord h = std::min(lr.getHeight(), context->getFontHeight() * 1.2f);
            CCoord y = lr.top + (lr.getHeight() - h) / 2;
            context->setFrameColor(m_callback->platformGetFontColor());
            context->setLineWidth(1);
            context->drawLine(CPoint(std::floor(x), y), CPoint(std::floor(x), y + h));
        }
    }
    context->restoreGlobalState();
}

} // namespace VSTGUI
