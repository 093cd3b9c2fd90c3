// The texts of the standalone program's status bar and the meter behind its CPU, level and peak panes.
#pragma once
#include <string>

std::string FormatRatePane(int sampleRate);
std::string FormatVoicesPane(int voices);

// Records one CPU load and level per status tick; every 10th record gives the panes of the loudest and
// busiest of the 10.
class CStatusMeter
{
public:
    static constexpr int kHistory = 10;

    struct SPanes
    {
        std::string cpu;   // pane 4
        std::string level; // pane 5
        std::string peak;  // pane 6
    };

    // Adds one record; true (with the panes) after every 10th. voices tells whether anything sounds.
    bool Record(float cpuLoad, float level, int voices, SPanes& panes);
    // The peak hold is cleared when nothing sounds.
    void ClearPeak() { m_peak = 0.0f; }
    float GetPeak() const { return m_peak; }
    void Reset();

private:
    float m_cpu[kHistory] {};
    float m_level[kHistory] {};
    int m_count {0};
    float m_peak {0.0f};
};
