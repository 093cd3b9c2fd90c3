// In-place text entry of our GUI toolkit layer and the callback through which a view answers it.
#pragma once
#include "platform/vstgui/CDrawContext.h"

#include <string>

namespace VSTGUI {

class IPlatformTextEditCallback
{
public:
    virtual ~IPlatformTextEditCallback() = default;
    virtual CColor platformGetBackColor() const = 0;
    virtual CColor platformGetFontColor() const = 0;
    virtual CFontRef platformGetFont() const = 0;
    virtual CHoriTxtAlign platformGetHoriTxtAlign() const = 0;
    virtual UTF8StringPtr platformGetText() const = 0;
    // The edit's rectangle and the visible part of it, in frame coordinates.
    virtual CRect platformGetSize() const = 0;
    virtual CRect platformGetVisibleSize() const = 0;
    virtual CPoint platformGetTextInset() const = 0;
    // The entry ends; returnPressed when Return ended it.
    virtual void platformLooseFocus(bool returnPressed) = 0;
    // Keys the edit does not use itself; true when the view handled it.
    virtual bool platformOnKeyDown(const VstKeyCode& key) = 0;
    virtual void platformTextDidChange() = 0;
    virtual bool platformIsSecureTextEdit() { return false; }
    // Return inserts a line break instead of ending the entry.
    virtual bool platformIsMultiLine() { return false; }
    virtual int32_t platformGetMaxChars() { return 255; }
    // Only characters of a number are accepted.
    virtual bool platformIsNumeric() { return false; }
};

class IPlatformTextEdit : public CBaseObject
{
public:
    virtual std::string getText() = 0;
    virtual bool setText(UTF8StringPtr text) = 0;
    virtual bool updateSize() = 0;
};

} // namespace VSTGUI
