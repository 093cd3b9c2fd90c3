// What the preset browser's views need of the editor root above them: the browser's list kind,
// the preset manager it filters, the loads the views start, and the editor's own message ring,
// on which a finished download names the view to redraw. The editor root implements it; a view
// finds it through its root editor.
#pragma once
#include <cstdint>

class CBaseEditor;
class CMessageQueue;
class CMidiSynthPlugin;
class CPresetManager;
struct SPresetInfo;
class CProductCatalogue;

class IPresetBrowserHost
{
public:
    virtual ~IPresetBrowserHost() = default;
    // 0 local presets, 1 online presets, 2 preview presets.
    virtual int GetBrowserListKind() const = 0;
    // 0 all presets, 1 to 3 the presets of one product generation.
    virtual int GetBrowserProductFilter() const = 0;
    virtual CPresetManager* GetBrowserPresetManager() const = 0;
    // The record of the preset the editor has loaded, or none.
    virtual SPresetInfo* GetBrowserCurrentPreset() const = 0;
    virtual CMidiSynthPlugin* GetBrowserSynth() const = 0;
    // The product catalogue the pictures belong to (read under the catalogue's lock).
    virtual CProductCatalogue* GetBrowserCatalogue() const = 0;
    // A preset file: the path, or with none a file the user picks.
    virtual void LoadBrowserPresetFile(const char* path) = 0;
    virtual void LoadBrowserDefaultPreset() = 0;
    virtual void RestoreBrowserNksContent() = 0;
    // The ring the idle pass drains on the GUI thread; posted to from the web-service worker.
    virtual CMessageQueue* GetBrowserViewRing() = 0;
};

// The host of the editor tree the editor belongs to, or none.
IPresetBrowserHost* FindBrowserHost(CBaseEditor* editor);

// An editor root that is not itself a host enters the one it keeps (until it goes).
void RegisterBrowserHost(CBaseEditor* root, IPresetBrowserHost* host);
void UnregisterBrowserHost(IPresetBrowserHost* host);
