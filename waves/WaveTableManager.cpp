#include "waves/WaveTableManager.h"

#include "foundation/Archive.h"
#include "foundation/Hash.h"

#include <cmath>

int32_t BandLevelLength[128];
int32_t BandLevelOffset[128];

namespace
{
// Levels 3 semitones apart from 2048 samples down to the 59-sample floor.
struct SBandLevelGeometry
{
    SBandLevelGeometry()
    {
        const int32_t count = 132 / CWaveTableManager::GetBandStep();
        const float factor = std::pow(2.0f, static_cast<float>(CWaveTableManager::GetBandStep()) * -0.041666668f);
        float value = 2048.0f;
        int32_t total = 0;
        for (int32_t i = 0; i <= count; ++i)
        {
            const int32_t length = static_cast<int32_t>(std::ceil(value));
            BandLevelLength[i] = length;
            BandLevelOffset[i] = total;
            total += 2 * length + 8;
            if (value > 64.0f)
                value *= factor;
        }
        for (int32_t i = count + 1; i < 128; ++i)
        {
            BandLevelLength[i] = BandLevelLength[count];
            BandLevelOffset[i] = BandLevelOffset[count];
        }
    }
};
const SBandLevelGeometry g_geometry;
} // namespace

CWaveTableManager::~CWaveTableManager()
{
    for (CMyArchive* archive : m_Archives)
        delete archive;
}

CMyArchive* CWaveTableManager::AddArchive(const char* path, bool* isNew)
{
    if (isNew)
        *isNew = false;
    if (!path || !path[0])
        return nullptr;
    std::lock_guard<std::mutex> guard(m_Lock);
    uint32_t key = HashStringNoCase(path);
    for (CMyArchive* archive : m_Archives)
        if (HashStringNoCase(archive->GetPath()) == key)
            return archive;
    auto* archive = new CMyArchive(path, 0);
    if (!archive->Load())
    {
        delete archive;
        return nullptr;
    }
    archive->SetLibrary(this);
    m_Archives.push_back(archive);
    if (isNew)
        *isNew = true;
    return archive;
}

// No sample maps are loaded yet.
int CWaveTableManager::FindSfzFileIndex(const char*) { return -1; }

CSfzFile* CWaveTableManager::GetSfzFile(int) { return nullptr; }
