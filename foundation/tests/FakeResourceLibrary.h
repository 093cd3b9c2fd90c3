// A stand-in for the wave-resource library as the search lists and archives use it: it opens
// and keeps archives, writes a recognisable text for the sfz maps it is told to know, and reads
// sound files as the properties it is given.
#pragma once
#include "foundation/Archive.h"
#include "foundation/ResourceLibrary.h"
#include "foundation/Stream.h"

#include <cstring>
#include <string>
#include <vector>

class CFakeResourceLibrary : public IResourceLibrary
{
public:
    ~CFakeResourceLibrary()
    {
        for (CMyArchive* archive : archives)
            delete archive;
    }

    CMyArchive* AddArchive(const char* path, bool* isNew) override
    {
        if (isNew)
            *isNew = false;
        for (CMyArchive* archive : archives)
            if (std::strcmp(archive->GetPath(), path) == 0)
                return archive;
        auto* archive = new CMyArchive(path, 0);
        if (!archive->Load())
        {
            delete archive;
            return nullptr;
        }
        archive->SetLibrary(this);
        archives.push_back(archive);
        if (isNew)
            *isNew = true;
        return archive;
    }

    CSearchPathList* GetSampleSearchPaths() const override { return sampleList; }

    bool WriteSfzText(const char* path, CMyStream* stream, const char* displayFolder) override
    {
        if (sfzPath != path)
            return false;
        const std::string text = "<map of " + std::string(displayFolder) + ">";
        return stream->Write(text.data(), static_cast<int32_t>(text.size())) == static_cast<int32_t>(text.size());
    }

    bool ReadSoundFileProperties(CMyStream*, SSoundFileProperties* out) override
    {
        ++soundReads;
        if (!soundReadable)
            return false;
        *out = sound;
        return true;
    }

    std::vector<CMyArchive*> archives;
    CSearchPathList* sampleList = nullptr;
    std::string sfzPath;
    bool soundReadable = false;
    SSoundFileProperties sound;
    int soundReads = 0;
};
