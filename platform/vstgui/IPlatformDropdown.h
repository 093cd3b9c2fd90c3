// The native dropdown menu our program adds to the toolkit: menu items, the menu a dropdown supplies,
// the flattened native menu with its item ids, and the platform's popup operation.
#pragma once
#include "platform/vstgui/CDrawContext.h"

#include <string>
#include <vector>

namespace VSTGUI {

class CDropdownMenuItem;

// What a dropdown control supplies to the platform menu. The program's dropdown implements it; its
// remember/forget answer the control's own reference count.
class IDropdownMenu
{
public:
    virtual ~IDropdownMenu() = default;
    // Bit 0: every item carries its own check mark; bit 10: the current item carries one.
    virtual int32_t getDropdownStyle() const = 0;
    virtual int32_t getNbEntries() const = 0;
    virtual CDropdownMenuItem* getEntry(int32_t index) const = 0;
    virtual int32_t getCurrentIndex() const = 0;
    // 0 or less: one column.
    virtual int32_t getItemsPerColumn() const = 0;
    // 0 none; 2, 3, 4: rows numbered with one, two or three digits.
    virtual int32_t getPrefixNumbers() const = 0;
    // Where the menu opens below: the dropdown's rectangle in frame coordinates.
    virtual CRect getDropdownRect() const = 0;
    virtual void rememberMenu() = 0;
    virtual void forgetMenu() = 0;
};

class CDropdownMenuItem : public CBaseObject
{
public:
    enum Flags { kDisabled = 1 << 0, kTitle = 1 << 1, kChecked = 1 << 2, kSeparator = 1 << 3 };

    CDropdownMenuItem(UTF8StringPtr title = nullptr, UTF8StringPtr keyCode = nullptr, int32_t keyModifiers = 0,
                      CBitmap* icon = nullptr, int32_t flags = 0);
    CDropdownMenuItem(UTF8StringPtr title, IDropdownMenu* submenu, CBitmap* icon = nullptr);
    CDropdownMenuItem(UTF8StringPtr title, int32_t tag);
    CDropdownMenuItem(const CDropdownMenuItem& item);
    ~CDropdownMenuItem() override;

    virtual void setTitle(UTF8StringPtr title);
    virtual void setSubmenu(IDropdownMenu* submenu);
    virtual void setKey(UTF8StringPtr keyCode, int32_t keyModifiers = 0);
    virtual void setVirtualKey(int32_t virtualKeyCode, int32_t keyModifiers = 0);
    virtual void setEnabled(bool state = true);
    virtual void setChecked(bool state = true);
    virtual void setIsTitle(bool state = true);
    virtual void setIsSeparator(bool state = true);
    virtual void setIcon(CBitmap* icon);
    virtual void setTag(int32_t tag) { m_tag = tag; }

    const std::string& getTitle() const { return m_title; }
    const std::string& getKeycode() const { return m_keyCode; }
    int32_t getKeyModifiers() const { return m_keyModifiers; }
    int32_t getVirtualKeyCode() const { return m_virtualKeyCode; }
    IDropdownMenu* getSubmenu() const { return m_submenu; }
    CBitmap* getIcon() const { return m_icon; }
    int32_t getTag() const { return m_tag; }
    int32_t getFlags() const { return m_flags; }
    bool isEnabled() const { return !(m_flags & kDisabled); }
    bool isChecked() const { return (m_flags & kChecked) != 0; }
    bool isTitle() const { return (m_flags & kTitle) != 0; }
    bool isSeparator() const { return (m_flags & kSeparator) != 0; }

private:
    std::string m_title;
    std::string m_keyCode;
    IDropdownMenu* m_submenu {nullptr};
    CBitmap* m_icon {nullptr};
    int32_t m_flags {0};
    int32_t m_keyModifiers {0};
    int32_t m_virtualKeyCode {0};
    int32_t m_tag {-1};
};

// A dropdown turned into native menu rows. Ids are given depth first: the shown dropdown's rows get
// 0..n-1 (separators included), then each sub-menu, in item order, the next range of its item count.
struct CNativeMenu
{
    struct Row
    {
        std::string text;
        int32_t id {-1}; // -1 for separators and sub-menu rows
        bool separator {false};
        bool disabled {false};
        bool title {false};
        bool checked {false};
        bool columnBreak {false};
        CBitmap* icon {nullptr};
        std::vector<Row> submenu;
        bool hasSubmenu {false};
    };
    std::vector<Row> rows;

    // Builds the rows of a dropdown; counter is the first free id and moves past every id used.
    static CNativeMenu build(IDropdownMenu* menu, int32_t& counter);
    // The dropdown and position that an id of a menu built from root stands for.
    static bool findMenuForId(IDropdownMenu* root, int32_t id, IDropdownMenu*& outMenu, int32_t& outIndex);
};

struct PlatformDropdownResult
{
    IDropdownMenu* menu {nullptr};
    int32_t index {0};
};

class IPlatformDropdown : public CBaseObject
{
public:
    virtual PlatformDropdownResult popup(IDropdownMenu* dropdown) = 0;
};

} // namespace VSTGUI
