// Menu items, the native menu rows of a dropdown with their ids, and the platform dropdown.
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/IPlatformDropdown.h"

#include <cmath>
#include <cstdio>

namespace VSTGUI {

CDropdownMenuItem::CDropdownMenuItem(UTF8StringPtr title, UTF8StringPtr keyCode, int32_t keyModifiers, CBitmap* icon,
                                     int32_t flags)
    : m_flags(flags), m_keyModifiers(keyModifiers)
{
    setTitle(title);
    setKey(keyCode, keyModifiers);
    setIcon(icon);
}

CDropdownMenuItem::CDropdownMenuItem(UTF8StringPtr title, IDropdownMenu* submenu, CBitmap* icon)
{
    setTitle(title);
    setSubmenu(submenu);
    setIcon(icon);
}

CDropdownMenuItem::CDropdownMenuItem(UTF8StringPtr title, int32_t tag) : m_tag(tag) { setTitle(title); }

// The copy shares the sub-menu and icon with the source but goes through the setters, so it holds
// its own references for the destructor to release.
CDropdownMenuItem::CDropdownMenuItem(const CDropdownMenuItem& item)
    : CBaseObject(item),
      m_title(item.m_title),
      m_keyCode(item.m_keyCode),
      m_flags(item.m_flags),
      m_keyModifiers(item.m_keyModifiers),
      m_virtualKeyCode(item.m_virtualKeyCode),
      m_tag(item.m_tag)
{
    setSubmenu(item.m_submenu);
    setIcon(item.m_icon);
}

CDropdownMenuItem::~CDropdownMenuItem()
{
    if (m_submenu)
        m_submenu->forgetMenu();
    if (m_icon)
        m_icon->forget();
}

void CDropdownMenuItem::setTitle(UTF8StringPtr title) { m_title = title ? title : ""; }

// The new menu is remembered before the old one is released, in case the old one was all that kept
// it alive. Null just clears the sub-menu.
void CDropdownMenuItem::setSubmenu(IDropdownMenu* submenu)
{
    if (submenu == m_submenu)
        return;
    if (submenu)
        submenu->rememberMenu();
    if (m_submenu)
        m_submenu->forgetMenu();
    m_submenu = submenu;
}

// A character key and a virtual key exclude each other: each setter wipes the other's value, while
// both share the modifiers.
void CDropdownMenuItem::setKey(UTF8StringPtr keyCode, int32_t keyModifiers)
{
    m_keyCode = keyCode ? keyCode : "";
    m_keyModifiers = keyModifiers;
    m_virtualKeyCode = 0;
}

void CDropdownMenuItem::setVirtualKey(int32_t virtualKeyCode, int32_t keyModifiers)
{
    m_virtualKeyCode = virtualKeyCode;
    m_keyModifiers = keyModifiers;
    m_keyCode.clear();
}

// Stored the other way round, as a kDisabled bit, so enabling clears a flag.
void CDropdownMenuItem::setEnabled(bool state)
{
    if (state)
        m_flags &= ~kDisabled;
    else
        m_flags |= kDisabled;
}

void CDropdownMenuItem::setChecked(bool state)
{
    if (state)
        m_flags |= kChecked;
    else
        m_flags &= ~kChecked;
}

void CDropdownMenuItem::setIsTitle(bool state)
{
    if (state)
        m_flags |= kTitle;
    else
        m_flags &= ~kTitle;
}

void CDropdownMenuItem::setIsSeparator(bool state)
{
    if (state)
        m_flags |= kSeparator;
    else
        m_flags &= ~kSeparator;
}

void CDropdownMenuItem::setIcon(CBitmap* icon)
{
    ReplaceReference(m_icon, icon);
}

// ---- CNativeMenu

namespace {
// Bits tested in getDropdownStyle(); they must match the values the dropdown sets there.
constexpr int32_t kStyleMultipleCheck = 1 << 0;
constexpr int32_t kStyleCheckCurrent = 1 << 10;

// Numbers entries depth first, one block per menu. A root of 3 entries whose second opens a
// sub-menu of 2 takes ids 0 to 2, and the sub-menu takes 3 and 4. Separators and sub-menu entries
// use up a number without putting it in their row. FindInMenu must count in exactly the same
// order.
void BuildRows(IDropdownMenu* menu, int32_t& counter, std::vector<CNativeMenu::Row>& rows)
{
    int32_t n = std::max(0, menu->getNbEntries());
    int32_t base = counter;
    counter += n; // the dropdown reserves its ids before any of its sub-menus
    bool multi = (menu->getDropdownStyle() & kStyleMultipleCheck) != 0;
    bool checkCurrent = (menu->getDropdownStyle() & kStyleCheckCurrent) != 0;
    int32_t perColumn = menu->getItemsPerColumn();
    int32_t prefix = menu->getPrefixNumbers();
    for (int32_t i = 1; i <= n; ++i)
    {
        CDropdownMenuItem* item = menu->getEntry(i - 1);
        CNativeMenu::Row row;
        // A null entry turns into a separator, so rows stay in step with entry indices.
        if (!item || item->isSeparator())
        {
            row.separator = true;
            rows.push_back(std::move(row));
            continue;
        }
        const std::string& title = item->getTitle();
        // Prefix 2, 3 or 4 picks a number of one, two or three digits: with 3, the seventh entry
        // "Saw" reads "07 Saw". Other values leave the title bare.
        if (prefix >= 2 && prefix <= 4)
        {
            static const char* const formats[] = {"%1d %s", "%02d %s", "%03d %s"};
            // The 50 spare bytes hold the number, the space and the terminator.
            std::vector<char> buf(title.size() + 50);
            std::snprintf(buf.data(), buf.size(), formats[prefix - 2], i, title.c_str());
            row.text = buf.data();
        }
        else
            row.text = title;
        // With 10 per column the breaks fall on entries 11, 21 and so on; menus of 160 entries or
        // more get none.
        row.columnBreak = n < 160 && perColumn > 0 && i != 1 && (i - 1) % perColumn == 0;
        if (IDropdownMenu* sub = item->getSubmenu())
        {
            row.hasSubmenu = true;
            // The shared counter gives each sub-menu the block after those already taken by its
            // earlier siblings.
            BuildRows(sub, counter, row.submenu);
        }
        else
        {
            row.id = base + i - 1;
            row.disabled = !item->isEnabled();
            row.title = item->isTitle();
            // Either the item's own mark or being the current entry can check the row, depending
            // on the style bits.
            row.checked = (multi && item->isChecked()) || (checkCurrent && menu->getCurrentIndex() == i - 1);
            row.icon = item->getIcon();
        }
        rows.push_back(std::move(row));
    }
}

// Blocks before this one are ruled out already, so an id below the counter lies in this menu. For
// id 4 in the example of BuildRows, the root ends at 3, the sub-menu spans 3 to 4, and the index
// is 4 - 3 = 1.
bool FindInMenu(IDropdownMenu* menu, int32_t id, int32_t& counter, IDropdownMenu*& outMenu, int32_t& outIndex)
{
    int32_t b = counter;
    counter += std::max(0, menu->getNbEntries());
    if (id < counter)
    {
        outMenu = menu;
        outIndex = id - b;
        return true;
    }
    for (int32_t i = 0; i < menu->getNbEntries(); ++i)
    {
        CDropdownMenuItem* item = menu->getEntry(i);
        if (item && !item->isSeparator() && item->getSubmenu())
            if (FindInMenu(item->getSubmenu(), id, counter, outMenu, outIndex))
                return true;
    }
    return false;
}
} // namespace

// On return the counter is the next free id. A null menu gives no rows and leaves it alone.
CNativeMenu CNativeMenu::build(IDropdownMenu* menu, int32_t& counter)
{
    CNativeMenu result;
    if (menu)
        BuildRows(menu, counter, result.rows);
    return result;
}

// Counts from 0, so it fits only rows built with a counter that started at 0, as popup does. On
// failure the outputs are null and 0.
bool CNativeMenu::findMenuForId(IDropdownMenu* root, int32_t id, IDropdownMenu*& outMenu, int32_t& outIndex)
{
    outMenu = nullptr;
    outIndex = 0;
    if (!root || id < 0)
        return false;
    int32_t counter = 0;
    return FindInMenu(root, id, counter, outMenu, outIndex);
}

// ---- the platform dropdown of both back ends: the platform frame presents the rows

namespace {
class CPlatformDropdown : public IPlatformDropdown
{
public:
    explicit CPlatformDropdown(IPlatformFrame* platformFrame) : m_platformFrame(platformFrame)
    {
        // Holds the platform frame for the dropdown's whole life, so it stays valid while a menu
        // is up even if the frame closes.
        m_platformFrame->remember();
    }
    ~CPlatformDropdown() override { m_platformFrame->forget(); }

    PlatformDropdownResult popup(IDropdownMenu* dropdown) override
    {
        PlatformDropdownResult result;
        CFrame* frame = m_platformFrame->getFrame();
        if (!dropdown || !frame)
            return result;
        // The height loses its fraction before zooming: top 10, height 20.5 and zoom 2 give (10 +
        // 20) * 2 = 60.
        CRect r = dropdown->getDropdownRect();
        double zoom = frame->getZoom();
        // Below the dropdown, left-aligned with it.
        CPoint where(static_cast<CCoord>(r.left * zoom), static_cast<CCoord>((r.top + std::trunc(r.getHeight())) * zoom));
        int32_t counter = 0;
        CNativeMenu menu = CNativeMenu::build(dropdown, counter);
        // Ends a running mouse press and clears the hover before the menu takes over the mouse.
        frame->onStartLocalEventLoop();
        int32_t id = m_platformFrame->presentMenu(menu, where);
        IDropdownMenu* chosen = nullptr;
        int32_t index = 0;
        // A negative id means nothing was chosen. The id is looked up by walking the live menus
        // again, so their entries must not change between build and this call.
        if (id >= 0 && CNativeMenu::findMenuForId(dropdown, id, chosen, index))
        {
            result.menu = chosen;
            result.index = index;
        }
        return result;
    }

private:
    IPlatformFrame* m_platformFrame;
};
} // namespace

// Callers must be ready for null, which comes back when no frame is attached.
IPlatformDropdown* IPlatformFrame::createPlatformDropdown()
{
    if (!m_frame)
        return nullptr;
    return new CPlatformDropdown(this);
}

} // namespace VSTGUI
