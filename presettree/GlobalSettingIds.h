// The ids of the global settings (the engine's GetGlobalSetting): the keys by
// which the other parts read them and the Global Parameters chunk mirrors them. Ids without a
// name here read 0 and ignore writes.
#pragma once

enum EGlobalSetting : int
{
    kSettingVoiceCount = 0,            // 0: the preset's
    kSettingEngineQuality = 1,
    kSettingEngineBufferSize = 2,
    kSettingOfflineQuality = 3,
    kSettingOfflineBufferSize = 4,
    kSettingA4Reference = 5,           // A4 - 420 Hz
    kSettingScale = 6,                 // scale entry; 0: the preset's
    kSettingScaleRoot = 7,
    kSettingScaleMapping = 8,
    kSettingPitchBendRange = 9,        // 0: the preset's, else range + 1
    kSettingSkin = 10,
    kSettingControllerSmoothing = 11,
    kSettingMouseSmoothing = 12,
    kSettingArpLockToBeat = 13,
    kSettingKeyboardOctave = 14,
    kSettingFurtherValue15 = 15,
    kSettingKeyboardXController = 17,
    kSettingKeyboardYController = 18,
    kSettingVelocitySensitive = 19,
    kSettingVersionCheck = 20,
    kSettingMidiOutput = 21,
    kSettingAnimations = 22,
    kSettingMidiChannel = 23,          // value list entry
    kSettingMidiInputDevices = 24,     // text only
    kSettingFurtherFlag26 = 26,
    kSettingBackgroundAudio = 27,
    kSettingRecordingAudio = 28,
    kSettingHardwareBufferSize = 29,   // index
    kSettingHardwareSampleRate = 30,   // index
    kSettingInternalTempo = 31,        // float only
    kSettingTempoSource = 32,
    kSettingTooltips = 36,
    kSettingQwertyKeyboard = 37,
    kSettingWheelReversed = 38,
    kSettingControllerSourceFirst = 39, // 39 ... 45: the sources of controllers 1, 2, 4, 7, 10, 11, 74
    kSettingControllerSourceLast = 45,
    kSettingMidiToMutedLayers = 46,
    kSettingAutoSave = 49,
    kSettingWavetableEngine = 50,
    kSettingMasterLimiter = 51,
    kSettingSaveFilesWithPreset = 52,
    kSettingPresetPreview = 53,
    kSettingVelocityRegionDisplay = 54,
    kSettingTieMonoNotes = 55,
    kSettingWaveformBrowserX = 56,
    kSettingWaveformBrowserY = 57,
    kSettingLogLevel = 58,
    kSettingResetControllersOnStart = 59,
    kSettingMidiStartOctave = 60,      // 0: octave -2, 1: octave -1
    kSettingNormalizeLevel = 61,       // step 0 ... 3
    kSettingPreviewLevel = 62,         // step 0 ... 3
    kSettingFloatingWindows = 63,
    kSettingFloatingWindowX = 64,
    kSettingFloatingWindowY = 65,
    kSettingPresetListView = 66,
    kSettingTextFontSize = 67,
    kSettingFadeOutOnLoad = 68,
    kSettingSkinWidth = 69,
    kSettingOldInterfaceSize = 70,
};
