/*
 * Builds the catalogue of skins from folders on disk and picks the entry that suits a monitor.
 * Scan gathers folder paths in m_folders, turns the accepted ones into a base skin plus scaled
 * copies in m_skins, and sorts those; the lookups then walk the sorted vector. GetInstance runs
 * Scan on the shared list held in g_skinList, while CreateForFolders runs it on a separate list
 * owned by the caller. The list owns its skins, so the raw pointers handed out die with it.
 * FindSkin searches both ways from the requested entry, so its result depends on the sorted order.
 */
#include "gui/skins/SkinList.h"

#include "content/SkinDefinition.h"
#include "engine/EngineFolders.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Text.h"
#include "presettree/FolderIds.h"
#include "presettree/ParameterMetadata.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
// Plain pointer, no static object: the list may be released from a library destructor after
// the library's static objects are gone.
std::atomic<CSkinList*> g_skinList{nullptr};

// The buffer starts zeroed, so it is a valid string even if GetFolderPath writes nothing.
std::string SkinsFolder(int kind)
{
    char base[1024] = {};
    GetFolderPath(base, sizeof(base), kind);
    return std::string(base) + "/Skins";
}

// "Name-140%" gives Name and 140; a text without a readable percentage is all name at 100.
void SplitDisplayName(const char* displayName, std::string& name, int& percent, bool* hadPercent)
{
    name = displayName ? displayName : "";
    if (hadPercent)
        *hadPercent = false;
    // Only the last dash counts, so a name may contain dashes itself: "Deep-Blue-140%" gives
    // "Deep-Blue" and 140.
    const size_t dash = name.rfind('-');
    if (dash == std::string::npos)
        return;
    const int value = std::atoi(name.c_str() + dash + 1);
    // atoi gives 0 for text that is no number, so "Deep-Blue" keeps its full name and percent
    // keeps the value the caller put in.
    if (value < 1)
        return;
    percent = value;
    name.resize(dash);
    if (hadPercent)
        *hadPercent = true;
}

int64_t AreaOf(const CSkin* skin)
{
    int w = 0, h = 0;
    skin->GetWindowSize(&w, &h);
    // Widening before the multiplication keeps the product out of int range trouble.
    return int64_t(w) * h;
}

int HeightOf(const CSkin* skin)
{
    int w = 0, h = 0;
    skin->GetWindowSize(&w, &h);
    return h;
}

// Relative distance from the target, the same for too large and too small: areas of 80 and 120
// against 100 both give 0.2. The target must not be 0, which the callers check first.
double Closeness(int64_t area, int64_t target)
{
    return std::fabs(static_cast<double>(area) / static_cast<double>(target) - 1.0);
}
}  // namespace

CSkinList* CSkinList::GetInstance()
{
    CSkinList* list = g_skinList.load(std::memory_order_acquire);
    if (list)
        return list;
    CSkinList* created = new CSkinList;
    // Only one caller can swap its list in for null. For a loser the exchange writes the winner's
    // pointer into list, so its own unscanned object is deleted and the winner's returned.
    if (g_skinList.compare_exchange_strong(list, created, std::memory_order_acq_rel))
    {
        created->Scan(SkinsFolder(kFolderResources).c_str(), SkinsFolder(kFolderPublicFiles).c_str(),
                      SkinsFolder(kFolderUserFiles).c_str());
        return created;
    }
    delete created;
    return list;
}

void CSkinList::ReleaseInstance()
{
    // The pointer is taken out before the delete, so a repeated call finds null and does nothing.
    delete g_skinList.exchange(nullptr, std::memory_order_acq_rel);
}

std::unique_ptr<CSkinList> CSkinList::CreateForFolders(const char* resources, const char* shared, const char* user)
{
    std::unique_ptr<CSkinList> list(new CSkinList);
    list->Scan(resources ? resources : "", shared ? shared : "", user ? user : "");
    return list;
}

CSkinList::~CSkinList() = default;

// Fills m_folders and m_skins; meant to run once on a new list, since it appends without clearing.
void CSkinList::Scan(const char* resources, const char* shared, const char* user)
{
    // Without the installed folder the scan stops here, before the other two are looked at, and
    // the library stays empty.
    if (!FolderExists(resources))
    {
        std::string message = "Velmora could not find the skins folder :\n";
        message += resources;
        LogLine(message.c_str(), LOG_ERROR);
        ShowMessageBox(nullptr, kApplicationTitle, message.c_str(), kMessageBoxOk, kMessageBoxIconError);
        return;
    }
    LogText("Reading skins under folder: ", LOG_NORMAL);
    LogLine(resources, LOG_NORMAL);
    std::vector<char*> folders;
    ListFolders(resources, folders, 1);
    // Marks the border in m_folders: lower indices are installed, the rest shared or user. With 3
    // installed and 2 shared folders, indices 3 and 4 count as added. This relies on the resources
    // folder being listed first.
    const size_t installed = folders.size();
    if (*shared && FolderExists(shared))
        ListFolders(shared, folders, 1);
    if (*user && FolderExists(user))
        ListFolders(user, folders, 1);
    for (char* f : folders)
        m_folders.emplace_back(f);
    FreeTextVector(folders);

    // User skins first, then public, then installed: the first of a name wins.
    for (size_t i = m_folders.size(); i-- > 0;)
    {
        const std::string file = m_folders[i] + "/interface.xml";
        if (!FileExists(file.c_str()))
            continue;
        // A skin the user added is read only from inside its folder (see CSkin).
        if (i >= installed && !IsPathInside(m_folders[i], file))
            continue;
        LogText("Loading skin from file ", LOG_NORMAL);
        LogLine(file.c_str(), LOG_NORMAL);
        CSkinDefinition definition(file.c_str());
        // Accepts only definitions of chunk version 71 or later, drawn at 100 % and made for this
        // application; the larger scales are derived below.
        if (definition.GetChunkVersion() <= 70 || definition.GetScaleFactor() != 100 ||
            std::strcmp(definition.GetApplication(), "Velmora3") != 0)
            continue;
        // Compares with the display names of all entries so far, scaled copies included. The
        // backward loop makes the earlier entry the user's one.
        bool known = false;
        for (const auto& skin : m_skins)
            known = known || std::strcmp(skin->GetDisplayName(), definition.GetName()) == 0;
        if (known)
            continue;
        auto base = std::make_unique<CSkin>(this, m_folders[i].c_str(), i >= installed);
        // Taken before the move empties base. The skin itself stays at its address when the vector
        // grows, so the copies can be built from b.
        CSkin* b = base.get();
        m_skins.push_back(std::move(base));
        for (int percent = 120; percent <= 200; percent += 20)
            m_skins.push_back(std::make_unique<CSkin>(b, percent));
    }
    std::vector<CSortable*> sorted;
    // The sorter works on raw pointers, so ownership leaves m_skins here and returns below.
    // Between the two loops nothing else owns the skins.
    for (auto& skin : m_skins)
        sorted.push_back(skin.release());
    SortSortables(sorted);
    // The cast holds because the vector was filled from m_skins alone, and the sizes match, so
    // each emptied slot gets one skin back.
    for (size_t i = 0; i < sorted.size(); ++i)
        m_skins[i].reset(static_cast<CSkin*>(sorted[i]));
}

CSkin* CSkinList::GetSkin(int index) const
{
    return index >= 0 && index < GetSkinCount() ? m_skins[size_t(index)].get() : nullptr;
}

// Folder indices don't correspond to skin indices: m_folders keeps rejected folders too, and one
// accepted folder yields six skins.
const char* CSkinList::GetFolder(int index) const
{
    return index >= 0 && index < GetFolderCount() ? m_folders[size_t(index)].c_str() : nullptr;
}

// Compares addresses, not names; an equal skin from another list gives -1.
int CSkinList::IndexOf(const CSkin* skin) const
{
    for (int i = 0; i < GetSkinCount(); ++i)
        if (m_skins[size_t(i)].get() == skin)
            return i;
    return -1;
}

// Needs the full display name, percentage included; unlike FindSkin it has no fallback and returns
// -1.
int CSkinList::IndexOfSkin(const char* displayName) const
{
    for (int i = 0; displayName && i < GetSkinCount(); ++i)
        if (std::strcmp(m_skins[size_t(i)]->GetDisplayName(), displayName) == 0)
            return i;
    return -1;
}

bool CSkinList::FindSkinsFittingScreen(const CSkin* skin, std::vector<CSkin*>& result, int first, int second,
                                       int strict) const
{
    result.clear();
    if (!skin)
        return false;
    const int64_t screen = int64_t(first) * second;
    // On 1920 x 1080 the screen area is 2073600, so the minimum is 248832, or 518400 when strict.
    const int64_t minimum = (strict ? 25 : 12) * screen / 100;
    for (const auto& s : m_skins)
    {
        if (std::strcmp(s->GetName(), skin->GetName()) != 0)
            continue;
        const int64_t area = AreaOf(s.get());
        if (area >= minimum && area <= screen)
            result.push_back(s.get());
    }
    return !result.empty();
}

// Works in two stages: first settle on a name and percentage that exist, giving the requested
// skin, then replace it with a smaller or larger copy if it doesn't suit the monitor.
CSkin* CSkinList::FindSkin(const char* displayName, int H, int W, int strict)
{
    if (m_skins.empty())
        return nullptr;
    std::string name;
    int percent = 100;
    SplitDisplayName(displayName, name, percent, nullptr);
    auto hasName = [this](const std::string& n) {
        for (const auto& s : m_skins)
            if (n == s->GetName())
                return true;
        return false;
    };
    if (!hasName(name))
    {
        // An unknown name falls back to the first skin. Its own percentage replaces the requested
        // one only if its display name carries one.
        int firstPercent = percent;
        bool had = false;
        SplitDisplayName(m_skins.front()->GetDisplayName(), name, firstPercent, &had);
        if (had)
            percent = firstPercent;
        // A dash and number may belong to the real name, so the split can yield a name nobody has.
        // Taking GetName guarantees a match, and so a valid index later.
        if (!hasName(name))
            name = m_skins.front()->GetName();
    }
    int requested = -1, sameName = 0, firstOfName = -1;
    for (int i = 0; i < GetSkinCount(); ++i)
    {
        if (name != m_skins[size_t(i)]->GetName())
            continue;
        ++sameName;
        if (firstOfName < 0)
            firstOfName = i;
        if (requested < 0 && m_skins[size_t(i)]->GetScalePercent() == percent)
            requested = i;
    }
    // A percentage the name does not come in: its 100 % skin.
    if (requested < 0)
        requested = firstOfName;
    CSkin* skin = m_skins[size_t(requested)].get();
    // With a single copy, or no monitor size given, there is nothing to choose.
    if (sameName == 1 || (H == 0 && W == 0))
        return skin;
    // One dimension 0 would divide by a zero area below: keep the requested skin.
    if (H <= 0 || W <= 0)
        return skin;
    const int64_t screen = int64_t(H) * W;
    const int64_t minimumArea = (strict ? 25 : 12) * screen / 100;
    const int minimumHeight = static_cast<int>((strict ? 50 : 30) * int64_t(H) / 100);
    const int64_t area = AreaOf(skin);
    const int height = HeightOf(skin);
    // Too small: look from the requested entry onward for the area closest to the minimum. For a
    // minimum of 248832, an area of 200000 is off by 0.196 and one of 288000 by 0.157, so the
    // latter wins.
    if (area < minimumArea)
    {
        if (minimumArea <= 0)
            return skin;
        CSkin* best = skin;
        double bestCloseness = -1;
        for (int i = requested; i < GetSkinCount(); ++i)
        {
            CSkin* s = m_skins[size_t(i)].get();
            if (name != s->GetName())
                continue;
            const double c = Closeness(AreaOf(s), minimumArea);
            if (bestCloseness < 0 || c < bestCloseness)
            {
                best = s;
                bestCloseness = c;
            }
        }
        return best;
    }
    // The requested skin stays if it is smaller than the screen in area and height and tall
    // enough. On a height of 1080 that means 324 to 1079, or from 540 when strict.
    if (area < screen && height >= minimumHeight && height < H)
        return skin;
    CSkin* best = nullptr;
    double bestCloseness = -1;
    // Otherwise look backward from the requested entry for the copy closest to the full screen
    // area, among those lower than the monitor.
    for (int i = requested; i >= 0; --i)
    {
        CSkin* s = m_skins[size_t(i)].get();
        if (name != s->GetName() || HeightOf(s) >= H)
            continue;
        const double c = Closeness(AreaOf(s), screen);
        if (bestCloseness < 0 || c < bestCloseness)
        {
            best = s;
            bestCloseness = c;
        }
    }
    if (best)
        return best;
    // No copy is low enough: repeat without the height limit, skipping only skins that report no
    // height. If that finds nothing either, the requested skin is returned.
    for (int i = requested; i >= 0; --i)
    {
        CSkin* s = m_skins[size_t(i)].get();
        if (name != s->GetName() || HeightOf(s) == 0)
            continue;
        const double c = Closeness(AreaOf(s), screen);
        if (bestCloseness < 0 || c < bestCloseness)
        {
            best = s;
            bestCloseness = c;
        }
    }
    return best ? best : skin;
}
