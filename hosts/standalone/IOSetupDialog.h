// The I/O setup dialog: MIDI input device and channel, MIDI output device, audio output device, input and output ports and the
// sample rate, chosen over the playback core's device table. OK takes the choices; Cancel keeps the old ones.
#pragma once
#include "hosts/standalone/Mfc.h"
#include "hosts/standalone/StandaloneSettings.h"

class CStandalonePlayback;

class CIOSetupDialog : public mfc::CDialog
{
public:
    enum
    {
        IDD = 129,
        kInputDevice = 1102,
        kChannel = 1064,
        kMidiOutputDevice = 1065,
        kOutputDevice = 1103,
        kRealtimeInput = 1059,
        kLeftOutput = 1060,
        kRightOutput = 1061,
        kRate44 = 1003,
        kRate48 = 1004,
        kRate88 = 1005,
        kRate96 = 1006,
        kAsioGroup = 1043,
        kControlPanel = 1011,
        kBufferSizeLabel = 1044,
        kBufferSize = 1041,
        kGranularityLabel = 1045,
        kGranularity = 1042,
        kOK = 1009,
        kCancel = 1010,
    };

    explicit CIOSetupDialog(CStandalonePlayback& playback) : mfc::CDialog(IDD), m_playback(playback) {}

    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;
    void OnOutputDeviceChanged();

private:
    void CheckRate(int rate);
    CStandalonePlayback& m_playback;
};
