/*
 * Gathers what the audio and MIDI libraries print, so that it can go to the log as one line. While
 * collecting is on, ALSA's error handler feeds AddDeviceMessage directly, and a capture object
 * diverts std::cerr and hands over its text when destroyed. Both end in one mutex-guarded store
 * that counts repeats. LogDeviceMessages empties the store into the log;
 * EndCollectingDeviceMessages discards what is left, so log before ending.
 */
#include "platform/audio/DeviceMessages.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/Log.h"

namespace
{
// Limits different messages, not repeats: a listed message can still be counted when the store is
// full.
constexpr size_t kMaxMessages = 64;
// Below the log's line size, so that the line is written whole.
constexpr size_t kMaxLineLength = 3500;

std::atomic<bool> g_collecting {false};

struct SGathered
{
    std::mutex lock;
    // Each different message once, with how often it came.
    std::vector<std::pair<std::string, int>> messages;
    int dropped {0};
};

SGathered& Gathered()
{
    // Built on first use, which C++ makes thread-safe, so a message from any thread finds it
    // ready.
    static SGathered gathered;
    return gathered;
}

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// As alsa-lib's own handler words it, into the gathered messages instead of stderr.
void AlsaMessage(const char* file, int line, const char* function, int err, const char* format, ...)
{
    // vsnprintf cuts longer texts to 511 characters and still terminates them.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format ? format : "", args);
    va_end(args);
    std::string message = std::string("ALSA lib ") + (file ? file : "") + ":" + std::to_string(line) + ":(" +
                          (function ? function : "") + ") " + text;
    if (err)
        message += std::string(": ") + snd_strerror(err);
    AddDeviceMessage(message);
}
} // namespace

void BeginCollectingDeviceMessages()
{
    snd_lib_error_set_handler(&AlsaMessage);
    g_collecting.store(true);
}

void EndCollectingDeviceMessages()
{
    g_collecting.store(false);
    // Null gives ALSA its default handler back.
    snd_lib_error_set_handler(nullptr);
    SGathered& g = Gathered();
    std::lock_guard<std::mutex> hold(g.lock);
    g.messages.clear();
    g.dropped = 0;
}

bool IsCollectingDeviceMessages()
{
    return g_collecting.load();
}

void AddDeviceMessage(const std::string& text)
{
    // Several messages may come in one piece of console text, one a line.
    std::istringstream lines(text);
    SGathered& g = Gathered();
    std::lock_guard<std::mutex> hold(g.lock);
    for (std::string line; std::getline(lines, line);)
    {
        line = Trimmed(line);
        if (line.empty())
            continue;
        bool known = false;
        for (auto& [message, count] : g.messages)
            if (message == line)
            {
                ++count;
                known = true;
                break;
            }
        if (known)
            continue;
        if (g.messages.size() < kMaxMessages)
            g.messages.emplace_back(line, 1);
        else
            ++g.dropped;
    }
}

std::string LogDeviceMessages(const char* prefix)
{
    std::vector<std::pair<std::string, int>> messages;
    int dropped = 0;
    {
        // Take everything out under the lock and write the log after it is released, so that
        // threads adding messages do not wait for the log.
        SGathered& g = Gathered();
        std::lock_guard<std::mutex> hold(g.lock);
        messages.swap(g.messages);
        std::swap(dropped, g.dropped);
    }
    if (messages.empty() && dropped == 0)
        return {};
    std::string line = prefix ? prefix : "";
    // Counts the messages not yet written. With 5 gathered, 3 written and 1 dropped, the line ends
    // in "(3 more)".
    size_t left = messages.size();
    for (const auto& [message, count] : messages)
    {
        std::string piece = message + (count > 1 ? " (" + std::to_string(count) + " times)" : std::string());
        // The 3 is the length of the " | " separator.
        if (line.size() + piece.size() + 3 > kMaxLineLength)
            break;
        if (left != messages.size())
            line += " | ";
        line += piece;
        --left;
    }
    if (left + static_cast<size_t>(dropped) > 0)
        line += " | (" + std::to_string(left + static_cast<size_t>(dropped)) + " more)";
    LogLine(line.c_str(), LOG_ERROR);
    return line;
}

CConsoleMessageCapture::CConsoleMessageCapture()
{
    // Decided once, here: a capture made while collecting is off leaves std::cerr alone.
    if (IsCollectingDeviceMessages())
        m_old = std::cerr.rdbuf(&m_text);
}

CConsoleMessageCapture::~CConsoleMessageCapture()
{
    if (!m_old)
        return;
    // Restore the old buffer first: m_text dies with this object, and std::cerr must not point to
    // it afterwards.
    std::cerr.rdbuf(m_old);
    AddDeviceMessage(m_text.str());
}
