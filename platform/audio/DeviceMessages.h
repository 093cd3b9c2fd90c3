// What the sound libraries print on the console of a machine without a sound card or a JACK server
// (alsa-lib's messages, and RtMidi's while its objects are made, before an error callback can be set)
// is gathered and written to the log as one line. Only a program that owns its process turns the
// gathering on: it sets alsa-lib's process-wide message handler.
#pragma once
#include <sstream>
#include <string>

void BeginCollectingDeviceMessages();
// Gives alsa-lib back its own handler; what was gathered and not logged is dropped.
void EndCollectingDeviceMessages();
bool IsCollectingDeviceMessages();
// Adds a message (its ends trimmed; an empty one is dropped).
void AddDeviceMessage(const std::string& text);
// Writes what was gathered since the last call as one log line after the prefix and returns that
// line; with nothing gathered it writes nothing and returns an empty text.
std::string LogDeviceMessages(const char* prefix);

// While it lives, and while gathering is on, what goes to std::cerr is gathered instead.
class CConsoleMessageCapture
{
public:
    CConsoleMessageCapture();
    ~CConsoleMessageCapture();
    CConsoleMessageCapture(const CConsoleMessageCapture&) = delete;
    CConsoleMessageCapture& operator=(const CConsoleMessageCapture&) = delete;

private:
    std::streambuf* m_old {nullptr};
    std::stringbuf m_text;
};
