// The preset browser's bank commands after their file dialogs: import of a zipped user bank and
// the four bank exports. The editor root wraps them with its dialogs, wait cursor and browser
// refresh.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SPresetInfo;
class CPresetManagerListener;

// One file dialog: title, start folder (empty for none), extension and filter description.
struct SBankFileDialog
{
    const char* title;
    const char* startFolder;
    const char* extension;
    const char* filter;
};
// Shows the dialog; false when cancelled, else the chosen path.
using FAskBankPath = std::function<bool(const SBankFileDialog& dialog, std::string& path)>;

enum EBankExport
{
    kBankExportExpansion,
    kBankExportFactory,
    kBankExportIosExpansion,
    kBankExportUser,
    kBankExportCount
};

struct SBankExportRow
{
    bool staffOnly;
    const char* title;
    const char* extension;
    const char* filter;
    const char* logText;
    int kind;  // the factory row's comes from the public flag
    const char* editionTag;  // the factory row's is given by the command
    int formatVersion;
};
extern const SBankExportRow kBankExportRows[kBankExportCount];

// True when the signed-in account's e-mail address holds the staff mail domain.
bool IsStaffAccountSignedIn();

// Each: the staff test where its row asks for one, the save dialog in the user presets folder,
// then the bank writer over the browser list. The writer's result; false when cancelled or not staff.
bool SavePresetsAsExpansionBank(const std::vector<SPresetInfo*>& browserList, const FAskBankPath& ask);
bool SaveFactoryPresetBank(const std::vector<SPresetInfo*>& browserList, uint8_t publicFlag, const char* editionTag,
                           const FAskBankPath& ask);
bool SaveIosExpansionBank(const std::vector<SPresetInfo*>& browserList, const FAskBankPath& ask);
bool SavePresetsAsUserBank(const std::vector<SPresetInfo*>& browserList, const FAskBankPath& ask);

enum EBankImportResult
{
    kBankImportCancelled,
    kBankImportRefused,   // not a user bank (the message was shown) or a replace not agreed: nothing written
    kBankImportIncomplete, // extraction failed in part or whole: the message was shown, presets rebuilt
    kBankImportDone,
};

// Import User Bank after its dialog: checks the zip, extracts it into the common preset folder,
// registers its archive with the wave library and rebuilds the preset manager's lists (without
// telling the listener given). Messages are owned by the parent window and bear the caption.
// The editor refreshes its browser for the last two results.
// The bank and its archive (the two entries the zip check looks at) are the only entries taken.
// A file of the same name already in the folder is replaced only when askReplace agrees (the
// editor's dialog); without one the import is refused and nothing is written.
using FAskReplaceBank = std::function<bool(const char* existingPath)>;
EBankImportResult ImportUserBank(const FAskBankPath& ask, void* parentWindow, const char* caption,
                                 CPresetManagerListener* except, const FAskReplaceBank& askReplace = nullptr);
