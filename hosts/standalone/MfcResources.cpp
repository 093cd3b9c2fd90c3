// The resource text of the standalone program: dialog templates, menus and strings.
#include "hosts/standalone/Mfc.h"

#include <cstdlib>
#include <sstream>

// resources/Standalone.rc, built in by the build.
extern const char kStandaloneResourceText[];

namespace mfc {

namespace {
// Splits a line into words and quoted texts; false on an unclosed quote.
bool Tokenize(const std::string& line, std::vector<std::string>& tokens, std::vector<bool>& quoted)
{
    tokens.clear();
    quoted.clear();
    size_t i = 0;
    while (i < line.size())
    {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')
        {
            ++i;
            continue;
        }
        // A quoted text has no escapes and ends at the next quote. An empty pair still gives a
        // token, so the columns after it keep their places.
        if (line[i] == '"')
        {
            const size_t end = line.find('"', i + 1);
            if (end == std::string::npos)
                return false;
            tokens.push_back(line.substr(i + 1, end - i - 1));
            quoted.push_back(true);
            i = end + 1;
            continue;
        }
        size_t end = i;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
            ++end;
        tokens.push_back(line.substr(i, end - i));
        quoted.push_back(false);
        i = end;
    }
    return true;
}

bool ToInt(const std::string& text, int& out)
{
    // strtol reads an empty text as 0 and stops at its end, which would pass the check below.
    if (text.empty())
        return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Anything left after the number fails, as in 12x. A number too large for long comes back
    // clamped to its limit and fails the range test. The bound also keeps x + w, at most 2000000,
    // well inside an int.
    if (*end != '\0' || v < -1000000 || v > 1000000)
        return false;
    out = static_cast<int>(v);
    return true;
}

const std::map<std::string, EControlKind>& Kinds()
{
    static const std::map<std::string, EControlKind> kinds = {
        {"LTEXT", EControlKind::kStatic}, {"GROUP", EControlKind::kGroup},   {"EDIT", EControlKind::kEdit},
        {"SPIN", EControlKind::kSpin},    {"CHECK", EControlKind::kCheck},   {"RADIO", EControlKind::kRadio},
        {"BUTTON", EControlKind::kButton}, {"DEFBUTTON", EControlKind::kDefButton}, {"COMBO", EControlKind::kCombo}};
    return kinds;
}

struct SResources
{
    std::vector<SDialogTemplate> dialogs;
    std::vector<SMenuTemplate> menus;
    std::map<int, std::string> strings;
    bool ok {false};
};

const SResources& BuiltIn()
{
    // The text is parsed once, on the first call. The pointers handed out by the Find functions
    // stay valid because nothing changes these vectors afterwards.
    static const SResources resources = [] {
        SResources r;
        std::string error;
        r.ok = ParseResources(kStandaloneResourceText, r.dialogs, r.menus, r.strings, error);
        return r;
    }();
    return resources;
}
} // namespace

bool ParseResources(const std::string& text, std::vector<SDialogTemplate>& dialogs, std::vector<SMenuTemplate>& menus,
                    std::map<int, std::string>& strings, std::string& error)
{
    std::istringstream in(text);
    std::string line;
    int number = 0;
    std::vector<std::string> t;
    std::vector<bool> q;
    // These three pointers hold the parser's state: all null is the top level, dialog or menu
    // marks an open block, and popup an open popup inside the menu. Results are added to what the
    // caller passes in, and a failure leaves the entries read so far in place.
    SDialogTemplate* dialog = nullptr;
    SMenuTemplate* menu = nullptr;
    SMenuItem* popup = nullptr;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line))
    {
        ++number;
        if (!Tokenize(line, t, q))
            return fail("unclosed quote");
        // The line was split first, so an unclosed quote fails even in a # line. A quoted first
        // token that begins with # is not skipped.
        if (t.empty() || (!q[0] && t[0][0] == '#'))
            continue;
        const std::string& word = t[0];
        if (dialog)
        {
            if (word == "END")
            {
                dialog = nullptr;
                continue;
            }
            auto kind = Kinds().find(word);
            SControlTemplate c;
            int x, y, w, h;
            // A control line is kind, id, quoted text, x, y, width, height, then flags. The count
            // is tested before the later tokens are read. Positions may be negative, sizes may
            // not.
            if (kind == Kinds().end() || t.size() < 7 || !q[2] || !ToInt(t[1], c.id) || !ToInt(t[3], x) ||
                !ToInt(t[4], y) || !ToInt(t[5], w) || !ToInt(t[6], h) || w < 0 || h < 0)
                return fail("malformed control");
            c.kind = kind->second;
            c.text = t[2];
            // The rectangle takes edges, not sizes: 10 20 30 12 becomes left 10, top 20, right 40,
            // bottom 32.
            c.rect = VSTGUI::CRect(x, y, x + w, y + h);
            for (size_t i = 7; i < t.size(); ++i)
            {
                if (t[i] == "READONLY")
                    c.readOnly = true;
                else if (t[i] == "DISABLED")
                    c.disabled = true;
                else if (t[i] == "GROUPSTART")
                    c.groupStart = true;
                else
                    return fail("unknown flag " + t[i]);
            }
            dialog->controls.push_back(c);
            continue;
        }
        if (menu)
        {
            if (word == "END")
            {
                // END closes the innermost block: the first one ends the popup, the next the menu.
                if (popup)
                    popup = nullptr;
                else
                    menu = nullptr;
                continue;
            }
            // Popups do not nest: a POPUP inside an open one falls through to the malformed menu
            // failure.
            if (word == "POPUP" && !popup && t.size() == 2 && q[1])
            {
                menu->popups.push_back(SMenuItem {t[1], 0, {}});
                // The pointer holds because no popup is added until END clears it; another
                // push_back could move the elements.
                popup = &menu->popups.back();
                continue;
            }
            if (popup && word == "SEPARATOR" && t.size() == 1)
            {
                popup->items.push_back(SMenuItem {});
                continue;
            }
            int id = 0;
            if (popup && word == "ITEM" && t.size() == 3 && q[2] && ToInt(t[1], id) && id > 0)
            {
                popup->items.push_back(SMenuItem {t[2], id, {}});
                continue;
            }
            return fail("malformed menu");
        }
        int id = 0;
        if (word == "DIALOG")
        {
            SDialogTemplate d;
            if (t.size() < 5 || !ToInt(t[1], d.id) || !q[2] || !ToInt(t[3], d.width) || !ToInt(t[4], d.height))
                return fail("malformed dialog");
            d.caption = t[2];
            // ToInt has already stored the menu id when this test succeeds, so the branch is
            // empty. Otherwise only the five-token form without a menu is accepted.
            if (t.size() == 7 && t[5] == "MENU" && ToInt(t[6], d.menu))
            {
            }
            else if (t.size() != 5)
                return fail("malformed dialog");
            dialogs.push_back(d);
            dialog = &dialogs.back();
        }
        else if (word == "MENU" && t.size() == 2 && ToInt(t[1], id))
        {
            menus.push_back(SMenuTemplate {id, {}});
            menu = &menus.back();
        }
        else if (word == "STRING" && t.size() == 3 && ToInt(t[1], id) && q[2])
        {
            // A repeated string id replaces the earlier text, while for dialogs and menus the Find
            // functions return the first entry with the id.
            strings[id] = t[2];
        }
        else
        {
            return fail("unknown statement " + word);
        }
    }
    if (dialog || menu)
        return fail("missing END");
    return true;
}

const SDialogTemplate* FindDialogTemplate(int id)
{
    for (const auto& d : BuiltIn().dialogs)
        if (d.id == id)
            return &d;
    return nullptr;
}

const SMenuTemplate* FindMenuTemplate(int id)
{
    for (const auto& m : BuiltIn().menus)
        if (m.id == id)
            return &m;
    return nullptr;
}

std::string LoadResourceString(int id)
{
    auto it = BuiltIn().strings.find(id);
    return it == BuiltIn().strings.end() ? std::string() : it->second;
}

std::string StripMnemonic(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '&')
        {
            // A doubled & stands for one real &, and the extra ++i skips its second half. A single
            // one is dropped, also at the end of the text: "&Save && Exit" becomes "Save & Exit".
            if (i + 1 < text.size() && text[i + 1] == '&')
                out += '&', ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

} // namespace mfc
