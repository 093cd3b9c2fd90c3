// What the sound libraries print on a machine without a sound card or a JACK server goes to the
// standalone program's log as one line, and nothing reaches the console.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "engine/tests/EngineTestSupport.h"
#include "foundation/Folders.h"
#include "foundation/Log.h"
#include "hosts/standalone/StandalonePlayback.h"
#include "platform/audio/DeviceMessages.h"

namespace
{
namespace fs = std::filesystem;

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of this run's log files that begin (after the thread id and tick) with the text.
std::vector<std::string> LogLinesWith(const std::string& start)
{
    CloseAllLogs();
    std::vector<std::string> lines;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(GetLogFolder(), ignored))
    {
        std::istringstream text(ReadText(entry.path()));
        for (std::string line; std::getline(text, line);)
            if (line.find("\t" + start) != std::string::npos)
                lines.push_back(line);
    }
    return lines;
}

// Standard error into a file while it lives.
class CStderrToFile
{
public:
    explicit CStderrToFile(const fs::path& path) : m_path(path)
    {
        std::cerr.flush();
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CStderrToFile() { Restore(); }
    std::string Restore()
    {
        if (m_saved >= 0)
        {
            std::cerr.flush();
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
        }
        return ReadText(m_path);
    }

private:
    fs::path m_path;
    int m_saved {-1};
};

class SoundDeviceMessages : public enginetest::EngineFixture
{
};
} // namespace

TEST_F(SoundDeviceMessages, GoToTheLogAsOneLineAndNotToTheConsole)
{
    const fs::path folder = testsupport::FreshTestFolder("device-messages");
    fs::create_directories(folder);
    CStderrToFile console(folder / "stderr.txt");
    BeginCollectingDeviceMessages();
    // One message of alsa-lib's own on any machine: a card that is not there.
    snd_ctl_t* control = nullptr;
    if (snd_ctl_open(&control, "hw:CARD=VelmoraNoSuchCard", 0) == 0)
        snd_ctl_close(control);
    {
        // The program's own listing of the system's devices, as at its start.
        auto audio = CreateSystemAudio();
        auto midi = CreateSystemMidi();
        CStandalonePlayback playback(*audio, *midi);
        playback.BuildDeviceTable({[] { return 0; }, [](int) {}, [] {}});
    }
    EndCollectingDeviceMessages();
    const std::string printed = console.Restore();
    EXPECT_EQ("", printed);
    const std::vector<std::string> lines = LogLinesWith("Sound device messages: ");
    ASSERT_EQ(1u, lines.size()) << ::testing::PrintToString(lines);
    EXPECT_NE(std::string::npos, lines[0].find("ALSA lib ")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("VelmoraNoSuchCard")) << lines[0];
    EXPECT_EQ(std::string::npos, lines[0].find('\n'));

    // Once given back, alsa-lib prints on its own again and nothing is gathered.
    CStderrToFile after(folder / "stderr-after.txt");
    if (snd_ctl_open(&control, "hw:CARD=VelmoraNoSuchCard", 0) == 0)
        snd_ctl_close(control);
    EXPECT_NE(std::string::npos, after.Restore().find("VelmoraNoSuchCard"));
    EXPECT_EQ("", LogDeviceMessages("Sound device messages: "));
}

// Repeated messages are said once with their count; a long run of them stays within one log line.
TEST_F(SoundDeviceMessages, RepeatsAreCountedAndTheLineIsBounded)
{
    BeginCollectingDeviceMessages();
    {
        CConsoleMessageCapture capture;
        std::cerr << "\nMidiInAlsa::initialize: error creating ALSA sequencer client object.\n\n";
        std::cerr << "\nMidiInAlsa::initialize: error creating ALSA sequencer client object.\n\n";
        std::cerr << "MidiOutJack::initialize: JACK server not running?\n";
    }
    EXPECT_EQ("Sound device messages: MidiInAlsa::initialize: error creating ALSA sequencer client object. (2 times) | "
              "MidiOutJack::initialize: JACK server not running?",
              LogDeviceMessages("Sound device messages: "));
    for (int i = 0; i < 200; ++i)
        AddDeviceMessage("message " + std::to_string(i) + std::string(40, 'x'));
    const std::string line = LogDeviceMessages("Sound device messages: ");
    EXPECT_LT(line.size(), static_cast<size_t>(kLogLineSize));
    EXPECT_NE(std::string::npos, line.find(" more)")) << line;
    EndCollectingDeviceMessages();
}
