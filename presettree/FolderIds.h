// Folder numbers of the synth's paths: the tree and the wave library ask the engine's folder
// service for them by number, so the names live below both.
#pragma once

// Numbers with two names give the same path under both.
enum EFolder : int
{
    kFolderPresets = 0,
    kFolderMidiLinkPresets = 1,
    kFolderScales = 2,
    kFolderEasyParameterPresets = 4,
    kFolderMidiProgramBank = 5,
    kFolderFactorySettingsFile = 6,
    kFolderLogFile = 7,
    kFolderPartialPresets = 8,
    kFolderLastUsedPreset = 9,
    kFolderData = 10,
    kFolderResources = 11,
    kFolderFactoryWaveforms = 12,
    kFolderWaveformCache = 13,
    kFolderWavetableCache = 14,
    kFolderUserWaveforms = 15,
    kFolderWaveformCache2 = 16,
    kFolderWavetableCache2 = 17,
    kFolderFactorySamples = 18,
    kFolderUserSfz = 19,
    kFolderExpansionsRoot = 20,
    kFolderPublicFiles = 21,
    kFolderUserFiles = 22,
    kFolderUserSettingsFile = 23,
    kFolderDownloads = 24,
    kFolderUserFiles2 = 25,
    kFolderDrumMaps = 26,
    kFolderUserPartialPresets = 27,
    kFolderUserPresets = 28,
    kFolderUserCloudSync = 29,
    kFolderOnlineLibrary = 30,
    kFolderPublicCloudSync = 31,
    kFolderLocalAppData = 32,
    kFolderPreviews = 34,
};
