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
// The dialog's answer: the chosen path, empty for a cancel.
using FBankPathAnswer = std::function<void(const std::string& path)>;
// Starts the dialog and returns at once, without holding the host's loop while it is up: answered
// runs later on the GUI thread (or at once when the answer is known), and never when the dialog's
// owner closed first. False when no dialog was started.
using FAskBankPath = std::function<bool(const SBankFileDialog& dialog, FBankPathAnswer answered)>;
// The presets the browser shows when the answer comes: what it showed when the dialog started may be
// gone by then.
using FBrowserList = std::function<std::vector<SPresetInfo*>()>;
// The writer's result once the answer came; false when cancelled or no longer allowed.
using FBankSaved = std::function<void(bool saved)>;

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

// Each: the staff test where its row asks for one, the save dialog in the user presets folder, then,
// when the answer comes, the staff test again and the bank writer over the browser list of then;
// saved gets the writer's result. True when the dialog was started; false when not staff.
bool SavePresetsAsExpansionBank(FBrowserList browserList, const FAskBankPath& ask, FBankSaved saved = nullptr);
bool SaveFactoryPresetBank(FBrowserList browserList, uint8_t publicFlag, const char* editionTag,
                           const FAskBankPath& ask, FBankSaved saved = nullptr);
bool SaveIosExpansionBank(FBrowserList browserList, const FAskBankPath& ask, FBankSaved saved = nullptr);
bool SavePresetsAsUserBank(FBrowserList browserList, const FAskBankPath& ask, FBankSaved saved = nullptr);

enum EBankImportResult
{
    kBankImportCancelled,
    kBankImportRefused,   // not a user bank (the message was shown) or a replace not agreed: nothing written
    kBankImportIncomplete, // extraction failed in part or whole: the message was shown, presets rebuilt
    kBankImportDone,
};

// Import User Bank once its dialog chose the zip: checks the zip, extracts it into the common
// preset folder, registers its archive with the wave library and rebuilds the preset manager's
// lists (without telling the listener given). Messages are owned by the parent window and bear the caption.
// The editor refreshes its browser for the last two results.
// The bank and its archive (the two entries the zip check looks at) are the only entries taken.
// A file of the same name already in the folder is replaced only when askReplace agrees (the
// editor's dialog); without one the import is refused and nothing is written.
using FAskReplaceBank = std::function<bool(const char* existingPath)>;
EBankImportResult ImportUserBankFile(const std::string& zipPath, void* parentWindow, const char* caption,
                                     CPresetManagerListener* except, const FAskReplaceBank& askReplace = nullptr);
// Import User Bank: starts its dialog; when the answer comes the chosen zip is imported as above and
// imported gets the result and the zip (kBankImportCancelled and an empty path for a cancel). The
// parent window, listener and caption must live as long as the dialog's owner. True when the dialog
// was started.
using FBankImported = std::function<void(EBankImportResult result, const std::string& zipPath)>;
bool ImportUserBank(const FAskBankPath& ask, void* parentWindow, const char* caption, CPresetManagerListener* except,
                    FAskReplaceBank askReplace, FBankImported imported);
