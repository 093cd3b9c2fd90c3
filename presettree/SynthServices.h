// The process-wide services the tree and the wave library ask of the engine above them: its
// sample rate, general settings, global MIDI mappings and folders, and the lists the metadata
// fills from installed content. The engine enters them when it starts and clears them when it
// ends; without an engine every query answers as a tree without one expects.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "presettree/FolderIds.h"
#include "presettree/GlobalSettingIds.h"

// A product link tag as the tree keeps it: copied texts (null where the catalogue has none is
// kept as empty), since the catalogue may be replaced on another thread while the copy lives.
struct SProductLinkCopy
{
    std::string ownerName;      // the product's name
    std::string linkUrl, linkDescription;
    std::string tagName, tagDescription, anchorUrl;
};

// Slots of the process-wide MIDI controller mappings.
constexpr int kGlobalMidiMappingSlots = 32;

class ISynthServices
{
public:
    virtual int GetSampleRate() const = 0;
    virtual int GetGlobalSetting(int id) const = 0;
    virtual float GetGlobalSettingFloat(int id) const = 0;
    virtual void SetGlobalSetting(int id, int value) = 0;
    virtual void SetGlobalSettingFloat(int id, float value) = 0;
    virtual void SetGlobalSettingText(int id, const char* text) = 0;
    virtual int GetGlobalMidiMappingCount() const = 0;
    virtual void GetGlobalMidiMapping(int index, char* keyPath, int16_t* controller, int16_t* channel) const = 0;
    // Writes the path of a folder number into dest (at most length - 1 characters); any other
    // number leaves dest unchanged.
    virtual void GetFolderPath(char* dest, int length, int number) const = 0;

protected:
    ~ISynthServices() = default;
};

// One installed skin as the skin lists show it.
struct SSkinListEntry
{
    std::string name;
    std::string displayName;
    int scaleFactor = 100;
};

// The dynamic value lists of a metadata set that come from installed content and the
// product catalogue.
class IMetadataLists
{
public:
    virtual int GetDrumMapCount() const = 0;
    virtual const char* GetDrumMapName(int index) const = 0;
    virtual int GetNoiseDefinitionCount() const = 0;
    virtual const char* GetNoiseDefinitionName(int index) const = 0;
    virtual int GetScaleCount() const = 0;
    virtual const char* GetScaleName(int index) const = 0;
    virtual const char* GetScaleGroup(int index) const = 0;
    virtual int GetFormantCount() const = 0;
    virtual const char* GetFormantName(int index) const = 0;
    virtual const char* GetFormantGroup(int index) const = 0;
    virtual std::vector<SSkinListEntry> GetSkins() const = 0;
    // Read under the catalogue's lock: the catalogue may be replaced on another thread.
    virtual std::vector<std::string> GetProductTags() const = 0;
    // Appends the own product's links whose text contains the text, of that author and type.
    virtual void FindProductLinks(std::vector<SProductLinkCopy>& list, const char* text, const char* author,
                                  const char* linkType) const = 0;

protected:
    ~IMetadataLists() = default;
};

// The engine's services, or null while no engine runs.
void SetSynthServices(ISynthServices* services);
ISynthServices* GetSynthServices();
