// MIDI inputs and outputs over RtMidi: the ports of the ALSA sequencer, then those of JACK, each name
// prefixed by its API. RtMidi's exceptions and warnings stop here.
#include "platform/audio/AudioDevices.h"

#include "foundation/Log.h"
#include "platform/audio/DeviceMessages.h"

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <memory>

namespace
{
// Lists MIDI ports as prefixed names and opens a port again from such a name, so the prefix is
// what leads a request back to its API. Opening strips the prefix, searches the API's current
// ports for the rest and hands the RtMidi object to a port object that owns it until Close.
// Incoming messages go from RtMidi's thread straight to the caller's handler. While RtMidi objects
// are constructed, console output is captured; afterwards an error callback takes the warnings.
struct SMidiApi
{
    RtMidi::Api api;
    const char* prefix;
};
// The order here is the order of the lists. The space belongs to the prefix: "ALSA: Keys" leaves
// "Keys". Neither prefix begins the other, so a name matches one entry at most.
constexpr SMidiApi kMidiApis[] = {{RtMidi::LINUX_ALSA, "ALSA: "}, {RtMidi::UNIX_JACK, "JACK: "}};

// Needed before an RtMidi object is made: for an API its build lacks, RtMidi warns and falls back
// to another, whose ports would then appear under the wrong prefix.
bool IsCompiled(RtMidi::Api api)
{
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

// Warnings (no JACK server, a port gone) would go to the console; errors still throw.
void QuietErrors(RtMidiError::Type, const std::string&, void*) {}

class CRtMidiInputPort : public IMidiInputPort
{
public:
    explicit CRtMidiInputPort(std::unique_ptr<RtMidiIn> in) : m_in(std::move(in)) {}
    ~CRtMidiInputPort() override { Close(); }

    void Close() override
    {
        // Null after the first Close, so an explicit Close followed by the destructor does the
        // work once.
        if (!m_in)
            return;
        try
        {
            // Closing the port joins RtMidi's input thread, so no callback follows.
            m_in->closePort();
            m_in->cancelCallback();
        }
        catch (const std::exception& e)
        {
            LogLine((std::string("MIDI input close failed: ") + e.what()).c_str(), 2);
        }
        // Released even if closing threw; the port cannot be used again.
        m_in.reset();
    }

    // The user data is the handler itself: RtMidi's thread may start before this port object exists.
    static void Callback(double, std::vector<unsigned char>* message, void* user)
    {
        // Runs on RtMidi's thread, so the handler must outlive the open port and cope with being
        // called from there. The bytes belong to RtMidi's vector and are good only during the
        // call, so a handler that needs them later has to copy them.
        auto* handler = static_cast<IMidiInputHandler*>(user);
        if (message && !message->empty() && handler)
            handler->OnMidiMessage(message->data(), message->size());
    }

    RtMidiIn* Input() { return m_in.get(); }

private:
    std::unique_ptr<RtMidiIn> m_in;
};

class CRtMidiOutputPort : public IMidiOutputPort
{
public:
    explicit CRtMidiOutputPort(std::unique_ptr<RtMidiOut> out) : m_out(std::move(out)) {}
    ~CRtMidiOutputPort() override { Close(); }

    bool Send(const uint8_t* bytes, size_t length) override
    {
        // A closed port, a null pointer and an empty message are all answered with false, without
        // touching RtMidi.
        if (!m_out || !bytes || !length)
            return false;
        try
        {
            m_out->sendMessage(bytes, length);
            return true;
        }
        catch (const std::exception&)
        {
            return false;
        }
    }

    void Close() override
    {
        if (!m_out)
            return;
        try
        {
            m_out->closePort();
        }
        catch (const std::exception& e)
        {
            LogLine((std::string("MIDI output close failed: ") + e.what()).c_str(), 2);
        }
        m_out.reset();
    }

private:
    std::unique_ptr<RtMidiOut> m_out;
};

// The port names of one side (RtMidiIn or RtMidiOut) of every API.
template <typename TPort>
std::vector<std::string> ListPorts(const char* what)
{
    std::vector<std::string> names;
    for (const auto& api : kMidiApis)
    {
        if (!IsCompiled(api.api))
            continue;
        // Inside the loop, so that a failure of one API leaves the other's names in the list.
        try
        {
            // What its constructor prints goes with the other device messages.
            std::unique_ptr<TPort> made;
            {
                // The inner block ends the capture as soon as the object exists, so std::cerr is
                // redirected no longer than the constructor runs. This is why the pointer is
                // declared outside it.
                CConsoleMessageCapture capture;
                made = std::make_unique<TPort>(api.api, "Velmora 3");
            }
            TPort& port = *made;
            port.setErrorCallback(QuietErrors, nullptr);
            const unsigned int count = port.getPortCount();
            for (unsigned int i = 0; i < count; ++i)
            {
                const std::string name = port.getPortName(i);
                // RtMidi gives an empty name for an index that is no longer valid, as when a port
                // goes away between the count and this call.
                if (!name.empty())
                    names.push_back(api.prefix + name);
            }
        }
        catch (const std::exception& e)
        {
            const std::string text = std::string("MIDI ") + what + " list failed: " + e.what();
            // While gathering is on, the failure joins the other messages in their single log line
            // instead of getting a line of its own.
            if (IsCollectingDeviceMessages())
                AddDeviceMessage(text);
            else
                LogLine(text.c_str(), 2);
        }
    }
    return names;
}

class CSystemMidi : public IMidiSystem
{
public:
    std::vector<std::string> ListInputs() override { return ListPorts<RtMidiIn>("input"); }
    std::vector<std::string> ListOutputs() override { return ListPorts<RtMidiOut>("output"); }

    std::unique_ptr<IMidiOutputPort> OpenOutput(const std::string& name, std::string& error) override
    {
        for (const auto& api : kMidiApis)
        {
            const std::string prefix = api.prefix;
            // A name shorter than the prefix, such as "ALSA", compares unequal and is passed over,
            // so the substr below starts within the name.
            if (name.compare(0, prefix.size(), prefix) != 0)
                continue;
            // No other entry can match the name, so this goes straight to the "Unknown" error, the
            // same answer as for a name without a known prefix.
            if (!IsCompiled(api.api))
                break;
            const std::string portName = name.substr(prefix.size());
            try
            {
                std::unique_ptr<RtMidiOut> out;
                {
                    CConsoleMessageCapture capture;
                    out = std::make_unique<RtMidiOut>(api.api, "Velmora 3");
                }
                out->setErrorCallback(QuietErrors, nullptr);
                const unsigned int count = out->getPortCount();
                // The port is looked up by name at each opening, since its index may have changed
                // since it was listed. If two ports share a name, the first is opened.
                for (unsigned int i = 0; i < count; ++i)
                {
                    if (out->getPortName(i) != portName)
                        continue;
                    out->openPort(i, "Velmora 3 MIDI Out");
                    return std::make_unique<CRtMidiOutputPort>(std::move(out));
                }
                error = "The MIDI output is not present: " + name;
                return nullptr;
            }
            catch (const std::exception& e)
            {
                error = e.what();
                return nullptr;
            }
        }
        error = "Unknown MIDI output: " + name;
        return nullptr;
    }

    std::unique_ptr<IMidiInputPort> OpenInput(const std::string& name, IMidiInputHandler* handler,
                                              std::string& error) override
    {
        for (const auto& api : kMidiApis)
        {
            const std::string prefix = api.prefix;
            if (name.compare(0, prefix.size(), prefix) != 0)
                continue;
            if (!IsCompiled(api.api))
                break;
            const std::string portName = name.substr(prefix.size());
            try
            {
                std::unique_ptr<RtMidiIn> in;
                {
                    CConsoleMessageCapture capture;
                    in = std::make_unique<RtMidiIn>(api.api, "Velmora 3");
                }
                in->setErrorCallback(QuietErrors, nullptr);
                const unsigned int count = in->getPortCount();
                for (unsigned int i = 0; i < count; ++i)
                {
                    if (in->getPortName(i) != portName)
                        continue;
                    // Taken before the move, which leaves "in" empty. The RtMidi object itself
                    // stays where it is, so the pointer remains good while the port owns it.
                    RtMidiIn* raw = in.get();
                    // The port takes ownership before anything is opened, so if a step below
                    // throws, its destructor closes and frees the RtMidi object.
                    auto port = std::make_unique<CRtMidiInputPort>(std::move(in));
                    // System exclusive, timing and active sensing never reach the program.
                    raw->ignoreTypes(true, true, true);
                    // Set before the port opens, so that the first message already finds the
                    // handler instead of going to RtMidi's own queue, which is not read here.
                    raw->setCallback(&CRtMidiInputPort::Callback, handler);
                    raw->openPort(i, "Velmora 3 MIDI In");
                    return port;
                }
                error = "The MIDI input is not present: " + name;
                return nullptr;
            }
            catch (const std::exception& e)
            {
                error = e.what();
                return nullptr;
            }
        }
        // Reached when no prefix matches or the API is not compiled in; a known API without that
        // port has returned its own error above.
        error = "Unknown MIDI input: " + name;
        return nullptr;
    }
};
} // namespace

std::unique_ptr<IMidiSystem> CreateSystemMidi()
{
    return std::make_unique<CSystemMidi>();
}
