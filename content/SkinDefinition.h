// One installed skin at one scale factor: name, application, scale and chunk version, read
// from the first line of the skin's "interface.xml".
#pragma once
#include "foundation/Sortable.h"

class CSkinDefinition : public CSortable
{
public:
    explicit CSkinDefinition(const char* path);
    // The same skin at another scale factor.
    CSkinDefinition(const CSkinDefinition& source, int scaleFactor);
    ~CSkinDefinition() override = default;

    // By name (byte order), then scale factor ascending.
    int Compare(const CSortable* other) const override;

    const char* GetName() const { return m_name; }
    const char* GetDisplayName() const { return m_displayName; }
    const char* GetApplication() const { return m_application; }
    int GetScaleFactor() const { return m_scaleFactor; }
    int GetChunkVersion() const { return m_chunkVersion; }

private:
    char m_name[64] = {};
    char m_displayName[64] = {};
    char m_application[64] = {};
    int m_scaleFactor = 100;
    int m_chunkVersion = 57;
};
