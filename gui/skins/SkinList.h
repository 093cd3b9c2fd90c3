// The process-wide skin library: every valid skin folder of the installed, public and user Skins
// folders at 100 % and five larger scales, and the choice of the copy that fits a monitor.
#pragma once
#include "gui/skins/Skin.h"

#include <memory>
#include <string>
#include <vector>

class CSkinList
{
public:
    // Created on first use; the scan runs then.
    static CSkinList* GetInstance();
    // Deletes the list with every skin; the next GetInstance scans again.
    static void ReleaseInstance();

    // The skin of that display name at the scale that suits a monitor of height x width; null
    // when the library is empty.
    CSkin* FindSkin(const char* displayName, int monitorHeight, int monitorWidth, int strict);
    // Every skin of skin's name whose window area lies between 12 % (25 % strict) and the whole of
    // the screen's area.
    bool FindSkinsFittingScreen(const CSkin* skin, std::vector<CSkin*>& result, int first, int second,
                                int strict) const;
    int IndexOf(const CSkin* skin) const;
    int IndexOfSkin(const char* displayName) const;
    int GetSkinCount() const { return static_cast<int>(m_skins.size()); }
    CSkin* GetSkin(int index) const;
    int GetFolderCount() const { return static_cast<int>(m_folders.size()); }
    const char* GetFolder(int index) const;

    // A library over explicit Skins folders (the first must exist), for tools and tests.
    static std::unique_ptr<CSkinList> CreateForFolders(const char* resources, const char* shared, const char* user);
    ~CSkinList();

private:
    CSkinList() = default;
    void Scan(const char* resources, const char* shared, const char* user);

    std::vector<std::string> m_folders;
    std::vector<std::unique_ptr<CSkin>> m_skins;
};
