// One installed skin: its name and the scale factor it is drawn at.
#pragma once

class CSkinDefinition
{
public:
    const char* GetName() const { return m_name; }
    const char* GetDisplayName() const { return m_displayName; }
    int GetScaleFactor() const { return m_scaleFactor; }

private:
    char m_name[64] = {};
    char m_displayName[64] = {};
    int m_scaleFactor = 100;
};
