// Start-up of the library's single-cycle list: the factory shapes made in code, then the
// factory waveform files.
#include "waves/WaveTableManager.h"

#include "foundation/Files.h"
#include "foundation/Hash.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "samples/ResourceObject.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/Waveform.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
const char* const kFactoryShapeNames[5] = {"Sine", "Triangle", "Square", "Sawtooth", "Saw Down"};
const char* const kDefaultShapeNames[3] = {"Tri", "Sqr", "Saw"};
}  // namespace

int CWaveTableManager::AddWaveformFilesInFolder(const char* path, const char* libraryFolder)
{
    if (!path || !*path)
        return 0;
    std::vector<char*> files;
    ListFiles(path, "vlwf", files);
    std::sort(files.begin(), files.end(), [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    int added = 0;
    for (char* file : files)
    {
        char name[256];
        GetFileName(file, name, false);
        char text[256];
        CResourceObject::MakeFolderAndName(libraryFolder, name, text);
        // A file already listed under the same folder and name is not read twice.
        if (FindSingleCycleWaveformIndex(text, false) >= 0)
            continue;
        // The key is taken from the folder-and-name text, so it does not depend on where the
        // content is installed.
        auto* waveform = new CSingleCycleWaveform(GetSingleCycleWaveformCount(), name, libraryFolder, this, file,
                                                  HashStringNoCase64(text));
        AddSingleCycleWaveform(waveform);
        ++added;
    }
    for (char* file : files)
        delete[] file;
    return added;
}

void CWaveTableManager::LoadFactoryWaveforms(const char* factoryFolder)
{
    LogLine("Load waveforms and wavetables", LOG_NORMAL);
    if (GetSingleCycleWaveformCount() == 0)
        for (int32_t i = 0; i < 5; ++i)
        {
            auto* frame = new CWaveform(kFactoryShapeNames[i], "Factory\\Basic", this, kShapeLine, i, 2048, true);
            AddWaveformFrame(frame);
            AddSingleCycleWaveform(new CSingleCycleWaveform(GetSingleCycleWaveformCount(), kFactoryShapeNames[i],
                                                            "Factory\\Basic", this, frame));
        }
    if (factoryFolder && *factoryFolder && FolderExists(factoryFolder))
    {
        AddWaveformFilesInFolder(factoryFolder, "Factory");
        std::vector<char*> folders;
        ListFolders(factoryFolder, folders, 0);
        std::sort(folders.begin(), folders.end(), [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
        for (char* sub : folders)
        {
            const std::string path = std::string(factoryFolder) + "/" + sub;
            const std::string folder = std::string("Factory\\") + sub;
            AddWaveformFilesInFolder(path.c_str(), folder.c_str());
            delete[] sub;
        }
    }
    for (int i = 0; i < 3; ++i)
    {
        char text[256];
        CResourceObject::MakeFolderAndName(kDefaultShapeFolder, kDefaultShapeNames[i], text);
        m_DefaultShapeIndexes[i] = FindSingleCycleWaveformIndex(text, true);
        // The defaults stay loaded for the life of the process.
        if (CSingleCycleWaveform* w = GetSingleCycleWaveform(m_DefaultShapeIndexes[i]); w && !w->IsPinned())
        {
            w->AddReference();
            w->Pin();
        }
    }
}
