/*
 * Turns sample rate, voice count, load and level into short status bar texts. Load and level
 * readings collect in two arrays, and a full batch is reduced to its highest values, then rounded
 * and formatted. The peak outlives the batch, rising until Reset, ClearPeak or a silent batch
 * drops it.
 */
#include "hosts/standalone/StatusPanes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// A number with 3 significant digits in the form of the C runtime's gcvt: a whole number keeps its point.
std::string ThreeDigits(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.3g", value);
    // A value of -6 prints as "-6" and becomes "-6.", while exponent forms, nan and inf stay as
    // printed.
    if (!std::strchr(text, '.') && !std::strchr(text, 'e') && !std::strchr(text, 'n') && !std::strchr(text, 'i'))
        std::strcat(text, ".");
    return text;
}

// The same without a trailing point, for the panes that show plain numbers.
std::string ThreeDigitsPlain(double value)
{
    std::string text = ThreeDigits(value);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

double Round(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}
} // namespace

std::string FormatRatePane(int sampleRate)
{
    switch (sampleRate)
    {
    case 48000: return "48.0 kHz";
    case 88200: return "88.2 kHz";
    case 96000: return "96.0 kHz";
    default: return "44.1 kHz";
    }
}

std::string FormatVoicesPane(int voices)
{
    if (voices <= 0)
        return "Idle";
    return std::to_string(voices) + (voices == 1 ? " Voice" : " Voices");
}

// Old records may stay in the arrays, since Record overwrites all ten before it reads them.
void CStatusMeter::Reset()
{
    m_count = 0;
    m_peak = 0.0f;
}

bool CStatusMeter::Record(float cpuLoad, float level, int voices, SPanes& panes)
{
    m_cpu[m_count] = cpuLoad;
    m_level[m_count] = level;
    if (++m_count < kHistory)
        return false;
    m_count = 0;
    float cpu = -1.0f, loudest = -1.0f;
    for (int i = 0; i < kHistory; ++i)
    {
        // A NaN record counts as nothing.
        if (m_cpu[i] > cpu)
            cpu = m_cpu[i];
        if (m_level[i] > loudest)
            loudest = m_level[i];
    }
    panes.cpu = ThreeDigitsPlain(Round(cpu, 2)) + " %";
    if (loudest >= 1e-9f)
    {
        // Each doubling counts as 6 dB: 0.5 gives "-6." and so "-6.0 dB", 0.7 gives "-3.1 dB".
        const std::string db = ThreeDigits(Round(6.0 * std::log2(static_cast<double>(loudest)), 1));
        panes.level = db.back() == '.' ? db + "0 dB" : db + " dB";
    }
    else
    {
        panes.level = "-Inf";
        m_peak = 0.0f;
    }
    // Only the voice count passed with the tenth record decides whether the batch may raise the
    // peak.
    if (loudest > m_peak && voices > 0)
        m_peak = loudest;
    panes.peak = m_peak >= 1e-9f ? ThreeDigitsPlain(Round(m_peak, 2)) : std::string();
    return true;
}
