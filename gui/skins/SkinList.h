// The process-wide list of loaded skins. No skin loads yet: every search finds nothing, and
// editors fall back to their no-skin size.
#pragma once

// A loaded skin; its current interface gives the editor's size.
class CSkin
{
public:
    CSkin(int width, int height) : m_width(width), m_height(height) {}
    const CSkin* GetCurrentInterface() const { return this; }
    void GetWindowSize(int* width, int* height) const
    {
        *width = m_width;
        *height = m_height;
    }

private:
    int m_width;
    int m_height;
};

class CSkinList
{
public:
    // Created on first use.
    static CSkinList* GetInstance();
    // Deletes the list; nothing when none exists.
    static void ReleaseInstance();

    // The skin of that display name at the scale that suits the monitor; null when it cannot be
    // loaded.
    CSkin* FindSkin(const char* name, int monitorHeight, int monitorWidth, int flag);

private:
    CSkinList() = default;
    ~CSkinList() = default;
};
