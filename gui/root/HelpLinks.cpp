// The maker's pages the editor opens in the desktop's browser: the help menu's links with their
// query (each value URL-encoded, never the whole address), the tutorial videos the help menu
// collected, and the news page of the selected news item.
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/Log.h"
#include "foundation/Platform.h"
#include "gui/controls/Listbox.h"
#include "gui/root/Velmora3Editor.h"

namespace
{
struct SHelpLink
{
    int link;
    const char* address;  // relative to the maker's site when it starts with "/"
    bool query;
};

const SHelpLink kHelpLinks[] = {
    {3, "/contactus.aspx?categoryId=3&", true},
    {4, "/contactus.aspx?categoryId=8&", true},
    {5, "/velmora3.aspx?", true},
    {6, "https://www.facebook.com/groups/corvaneaudio", false},
    {7, "https://twitter.com/corvaneaudio", false},
    {8, "https://www.youtube.com/@corvaneaudio", false},
    {9, "https://soundcloud.com/corvaneaudio", false},
    {10, "https://apps.apple.com/app/velmora-3", false},
};

std::string Encoded(const char* value)
{
    char out[64] = {};
    // A value that does not fit whole is left out rather than cut inside an escape.
    if (!UrlEncode(value ? value : "", out, sizeof(out)))
        return std::string();
    return out;
}
}  // namespace

std::string CVelmora3Editor::HelpLinkAddress(int link) const
{
    for (const SHelpLink& row : kHelpLinks)
    {
        if (row.link != link)
            continue;
        std::string address = row.address[0] == '/' ? m_siteAddress + row.address : std::string(row.address);
        if (row.query)
        {
            char system[64] = {}, program[64] = {}, module[64] = {}, host[64] = {}, version[64] = {};
            GetHostInfo(system, program, module, host, version, 63);
            address += "referrer=" + Encoded(GetOwnModuleName());
            address += "&version=" + Encoded(VELMORA_VERSION_TEXT);
            address += "&format=" + Encoded(GetHostFormatText());
            address += "&osversion=" + Encoded(system);
        }
        if (address.size() > 1023)
            address.resize(1023);
        return address;
    }
    return std::string();
}

void CVelmora3Editor::OpenHelpLink(int link)
{
    const std::string address = HelpLinkAddress(link);
    if (!address.empty())
        OpenUrl(address.c_str());
}

void CVelmora3Editor::OpenTutorialVideo(int index)
{
    if (index >= 0 && index < int(m_tutorialLinks.size()))
        OpenUrl(m_tutorialLinks[size_t(index)].c_str());
}

std::string CVelmora3Editor::NewsLinkAddress(int newsId) const
{
    std::string address = m_siteAddress + "/gotonews.aspx?newsId=" + Encoded(std::to_string(newsId).c_str()) +
                          "&referrer=" + Encoded("Velmora 3");
    if (address.size() > 1023)
        address.resize(1023);
    return address;
}

void CVelmora3Editor::OpenNewsLink()
{
    auto* list = dynamic_cast<CListbox*>(MainDialogControl(25));
    if (!list || list->GetSelectedIndex() < 0)
        return;
    OpenUrl(NewsLinkAddress(int(list->GetItemData(list->GetSelectedIndex()))).c_str());
}
