// The command ids the editor's menus carry, grouped in ranges. A range's entries stand for the
// value or position added to its base (the skin entry 1100 + n names skin n).
#pragma once

namespace EditorCommand
{
enum : int
{
    kSavePreset = 3,
    kSavePresetAs = 4,
    kModulationAdd = 600,          // + source position
    kModulationRemove = 700,       // + slot
    kModulationClear = 800,
    kSetDefaultValue = 801,
    kRemoveMidiLink = 902,
    kFactoryBankVL2 = 903,         // 903 and 904
    kRenamePreset = 905,
    kSetDefaultPreset = 908,
    kExtractPresets = 910,
    kLearnPrevCategory = 913,      // 913 to 918: kinds 3 to 8
    kLearnNextAuthor = 918,
    kLearnXPreset = 919,
    kLearnYPreset = 920,
    kLearnXGlobal = 921,
    kLearnYGlobal = 922,
    kRemoveMidiLinkX = 923,
    kRemoveMidiLinkY = 924,
    kDeletePreset = 925,
    kSaveExpansionBank = 926,
    kImportUserBank = 927,
    kClearBrowserFilters = 928,
    kUploadPreset = 929,
    kSaveIosExpansionBank = 932,
    kExportUserBank = 933,
    kAssignAttributes = 934,
    kSaveFactoryWaveforms = 935,
    kSaveFactorySamples = 936,
    kNormalizeVolume = 938,
    kUploadBrowserPresets = 942,
    kManageMidiBanks = 943,
    kConvertPlayerIosBank = 946,
    kFactoryBankV3P = 948,         // 948 and 949
    kVerticalList = 950,
    kHorizontalList = 951,
    kDownloadNksContent = 960,
    kLoadClickedPreset = 961,
    kLoadOnNewLayer = 962,
    kLoadOnLayer = 963,            // + layer (0 to 15)
    kFactoryBankVL1 = 979,         // 979 and 980
    kFactoryBankVL3 = 983,         // 983 and 984
    kConvertIosBank = 985,
    kExtractPresetsNks = 999,
    kCheckForUpdates = 1000,
    kReportIssue = 1003,           // 1003 to 1010: help link 3 to 10
    kAppStore = 1010,
    kAddHostParameter = 1014,
    kRemoveHostParameter = 1015,
    kPreviewsNo = 1016,
    kPreviewsYes = 1017,
    kAbout = 1018,
    kAssignPresetMetadata = 1019,
    kVerifyPresetMetadata = 1022,
    kShowPresetOnDisk = 1023,
    kGeneratePreviews = 1024,
    kPreviewsFromCsv = 1025,
    kNormalizePresetLevels = 1026,
    kAssignPresetMacros = 1027,
    kDownloadOnlineLibrary = 1029,
    kFadeOutNo = 1032,
    kFadeOutYes = 1033,
    kLoadOnNewPart = 1050,
    kLoadOnPart = 1051,            // + layer (0 to 15)
    kRandomizeVoiceModifiers = 1075,
    kEditVoiceModifiers = 1076,
    kEnterValue = 1077,
    kShowLogFiles = 1078,
    kSaveBankForPreview = 1079,
    kClearGlobalMappings = 1081,
    kLoadGlobalMappings = 1082,
    kSaveGlobalMappings = 1083,
    kRefreshSkin = 1084,
    kChangeSkin = 1100,            // + skin position (up to 99)
    kValueListEntry = 1900,        // + value position (up to 99)
    kAssignMidiBank = 2000,        // + bank (0 to 127)
    kSyncQuarter = 3000,           // 3000, 3001, 3002 with the sync submenu
    kSetPitch = 3000,              // + step (28 to 111) with the pitch submenu
    kQuantizePitch = 4000,         // + value position (up to 999)
    kTutorialVideo = 5000,         // + link position (up to 999)
    // "Assign to host parameter" takes a range of its own: from 1021 + n (n 16 to 63) its ids
    // would run into the load-on-part, voice-modifier and value-dialog commands above.
    kAssignHostParameter = 6000,   // + host parameter (16 to 63)
};
}  // namespace EditorCommand
