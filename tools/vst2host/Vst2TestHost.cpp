/*
 * Loads a plug-in library, answers and records what the plug-in asks of its host, and renders it
 * block by block for tests. An entry taken from CLibrary is called with CHost::Callback, which
 * passes each call to the one current CHost. Calls can arrive on the render thread as well as the
 * test's own, so the recorded lists are read and changed under one mutex. The effect records must
 * be finished with before the library is closed.
 */
#include "tools/vst2host/Vst2TestHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

#include "testsupport/WindowedSpectrum.h"

namespace vst2host
{
namespace
{
// The callback type carries no pointer of the host's own, so the static Callback finds its object
// here.
CHost* g_host = nullptr;
constexpr char kGuard = 0x5A;
}  // namespace

CLibrary::CLibrary(const std::string& path)
{
    // A real host has the drawing libraries loaded for its own windows, so unloading a plug-in
    // does not unload them. Loaded here the same way: pixman, unloaded with the plug-in, would
    // leave its own start-up tables behind, which is not the plug-in's leak.
    static void* const drawingLibrary = dlopen("libpixman-1.so.0", RTLD_NOW | RTLD_NODELETE);
    (void)drawingLibrary;
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
    {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* e = dlerror();
        m_error = e ? e : "dlopen failed";
        return;
    }
    // Either lookup may give null; the library still counts as loaded, so callers check the entry
    // they use.
    m_entry = reinterpret_cast<EntryProc>(dlsym(m_handle, "VSTPluginMain"));
    m_main = reinterpret_cast<EntryProc>(dlsym(m_handle, "main"));
}

CLibrary::~CLibrary()
{
    Close();
}

void CLibrary::Close()
{
    if (m_handle)
        dlclose(m_handle);
    // Cleared so that the destructor's Close after an explicit one does nothing.
    m_handle = nullptr;
    m_entry = m_main = nullptr;
}

CHost::CHost()
{
    // The host made last receives all callbacks, including those of effects made under an earlier
    // one.
    g_host = this;
    m_time.sampleRate = 44100.0;
    m_time.tempo = 120.0;
    m_time.timeSigNumerator = 4;
    m_time.timeSigDenominator = 4;
}

CHost::~CHost()
{
    // An older host that ends must not cut off a newer one that has taken its place.
    if (g_host == this)
        g_host = nullptr;
}

intptr_t CHost::Callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    return g_host ? g_host->Handle(effect, opcode, index, value, ptr, opt) : 0;
}

intptr_t CHost::Handle(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Recorded before the switch, so opcodes answered with 0 are listed too.
    m_calls.push_back({effect, opcode, index, value, opt, std::this_thread::get_id()});
    switch (opcode)
    {
    case kMasterVersion:
        return m_version.load();
    case kMasterGetTime:
        // The address of the member itself: a change made through Time() shows without another
        // call, and the pointer lasts only as long as this host.
        return reinterpret_cast<intptr_t>(&m_time);
    case kMasterGetCurrentProcessLevel:
        return m_processLevel.load();
    case kMasterGetProductString:
        if (ptr)
            std::strcpy(static_cast<char*>(ptr), "Velmora Test Host");
        return 1;
    case kMasterProcessEvents:
        if (const auto* events = static_cast<const Events*>(ptr))
            for (int i = 0; i < events->numEvents; ++i)
            {
                const auto* e = static_cast<const MidiEvent*>(events->events[i]);
                // The cast keeps a status such as 0x90 as 144; where char is signed it would be
                // stored as -112.
                m_sentMidi.push_back({e->deltaFrames, static_cast<uint8_t>(e->midiData[0])});
            }
        return 1;
    case kMasterCanDo:
        return ptr && std::strcmp(static_cast<const char*>(ptr), "sizeWindow") == 0 ? 1 : 0;
    default:
        return 0;
    }
}

std::vector<SHostCall> CHost::Calls()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
}

void CHost::ClearCalls()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.clear();
    m_sentMidi.clear();
}

int CHost::Count(int32_t opcode, AEffect* effect)
{
    std::lock_guard<std::mutex> lock(m_lock);
    int n = 0;
    for (const SHostCall& c : m_calls)
        n += c.opcode == opcode && (!effect || c.effect == effect);
    return n;
}

std::vector<std::pair<int, int>> CHost::SentMidi()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sentMidi;
}

// With limit 64 the buffer has 193 bytes: guards at 0 to 63, text at 64 to 128, guards at 129 to
// 192.
SText GetText(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, int limit)
{
    // 64 guard bytes on each side of a buffer of limit + 1 bytes.
    std::vector<char> buffer(static_cast<size_t>(limit) + 1 + 128, kGuard);
    char* text = buffer.data() + 64;
    // A plug-in that writes nothing thus gives an empty text, not an overrun.
    text[0] = 0;
    SText result;
    result.result = effect->dispatcher(effect, opcode, index, value, text, 0.0f);
    for (int i = 0; i < 64; ++i)
        result.overrun = result.overrun || buffer[static_cast<size_t>(i)] != kGuard;
    // Bytes after the zero inside the limit may be anything; beyond it nothing may change.
    for (size_t i = 64 + static_cast<size_t>(limit) + 1; i < buffer.size(); ++i)
        result.overrun = result.overrun || buffer[i] != kGuard;
    // The search stops at the limit; without a zero there, the text stays empty and an overrun is
    // reported.
    const void* zero = std::memchr(text, 0, static_cast<size_t>(limit) + 1);
    result.overrun = result.overrun || !zero;
    result.text.assign(text, zero ? static_cast<const char*>(zero) - text : 0);
    return result;
}

intptr_t Dispatch(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

// Returns only after the thread has joined, so the lambda may capture by reference and Id() is set
// by then.
void CAudioThread::Run(AEffect* effect, const std::vector<int>& blocks,
                       const std::function<std::vector<MidiEvent>(int)>& events, std::vector<float>* left,
                       std::vector<float>* right, const std::function<bool(int)>& more)
{
    std::thread audio([&] {
        m_id = std::this_thread::get_id();
        std::vector<float> l, r;
        // With blocks {256, 128}, more(2) is the first question asked, and a yes renders another
        // 128 frames. An empty list renders nothing.
        for (size_t b = 0; b < blocks.size() || (!blocks.empty() && more && more(static_cast<int>(b))); ++b)
        {
            // Must live until the dispatcher call returns, as the list below only points into it.
            std::vector<MidiEvent> midi = events ? events(static_cast<int>(b)) : std::vector<MidiEvent>{};
            if (!midi.empty())
            {
                Events list{};
                // The record has 64 slots; of 100 events the first 64 are sent.
                list.numEvents = static_cast<int32_t>(std::min<size_t>(midi.size(), 64));
                for (int i = 0; i < list.numEvents; ++i)
                    list.events[i] = &midi[static_cast<size_t>(i)];
                effect->dispatcher(effect, kEffProcessEvents, 0, 0, &list, 0.0f);
            }
            const int n = blocks[std::min(b, blocks.size() - 1)];
            // Filled with 7 so that samples the plug-in leaves unwritten stand out from silence.
            l.assign(static_cast<size_t>(n), 7.0f);
            r.assign(static_cast<size_t>(n), 7.0f);
            float* outputs[2] = {l.data(), r.data()};
            effect->processReplacing(effect, nullptr, outputs, n);
            if (left)
                left->insert(left->end(), l.begin(), l.end());
            if (right)
                right->insert(right->end(), r.begin(), r.end());
        }
    });
    audio.join();
}

MidiEvent NoteEvent(int status, int note, int velocity, int delta)
{
    MidiEvent e{};
    e.type = 1;
    e.byteSize = sizeof(MidiEvent);
    e.deltaFrames = delta;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(note);
    e.midiData[2] = static_cast<char>(velocity);
    return e;
}

double PeakFrequency(const std::vector<float>& samples, double sampleRate)
{
    // Padding to at least four times the length narrows the bins: 1000 samples give n = 4096,
    // about 10.8 Hz a bin at 44100 Hz. At least one sample is needed.
    size_t n = 1;
    while (n < samples.size() * 4)
        n <<= 1;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        // Hann window against leakage from the note's start and end.
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(samples.size()));
        a[i] = samples[i] * w;
    }
    testsupport::Transform(a);
    // Bin 0, the constant offset, is left out, which also keeps best - 1 in range.
    size_t best = 1;
    for (size_t k = 1; k < n / 2; ++k)
        if (std::abs(a[k]) > std::abs(a[best]))
            best = k;
    // The tiny addend keeps the logarithm finite for an empty bin.
    const double l = std::log(std::abs(a[best - 1]) + 1e-30), c = std::log(std::abs(a[best]) + 1e-30),
                 r = std::log(std::abs(a[best + 1]) + 1e-30);
    // Vertex of the parabola through the three log magnitudes, in bins from best: l = 0, c = 1, r
    // = 0.5 gives 0.5 * -0.5 / -1.5, about 0.17 towards the stronger neighbour.
    const double shift = 0.5 * (l - r) / (l - 2.0 * c + r);
    return (static_cast<double>(best) + shift) * sampleRate / static_cast<double>(n);
}
}  // namespace vst2host
