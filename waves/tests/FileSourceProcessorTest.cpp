/*
 * Checks how a source processor cuts single periods out of an audio buffer or sample at its period
 * markers and turns them into 2048-point frames. A plain model of the rendering, SReference, runs
 * next to the processor over many marker, keyframe and mode combinations, and the two outputs must
 * agree bit for bit. The remaining tests compare with values worked out by hand: marker lists,
 * frames, reference counts, clones and peak scaling. The processors are made on one shared
 * wavetable and given back by releasing them, while buffers and samples carry reference counts of
 * their own that the tests balance.
 */
#include "waves/FileSourceProcessor.h"
#include "waves/VelmoraWavetable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/AudioBuffer.h"
#include "dsp/Fft.h"
#include "waves/tests/ProcessorReference.h"
#include "foundation/Stream.h"
#include "samples/SampleData.h"
#include "samples/WaveFile.h"
#include "testsupport/TestFolders.h"

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int N = 2048;
constexpr int kBins = 1025;

// Processors are reference counted, so the smart pointer gives back its one reference instead of
// deleting the object.
struct ProcessorDeleter
{
    void operator()(CWaveformProcessor* p) const { p->Release(); }
};
using Source = std::unique_ptr<CFileSourceProcessor, ProcessorDeleter>;

// Built on first use and kept until the program ends, so it outlives every processor the tests
// make on it.
CVelmoraWavetable& Table()
{
    static CVelmoraWavetable table(0, "T", "F", nullptr, "/t/T.vlwt");
    return table;
}

// The cast is unchecked: it relies on type number 2 creating a CFileSourceProcessor. The returned
// reference passes to the Source, which releases it.
Source MakeSource() { return Source(static_cast<CFileSourceProcessor*>(CreateWaveformProcessor(2, &Table(), false))); }

// Audio whose every sample differs, with a pitch that drifts so that periods differ too.
std::vector<float> Audio(int length)
{
    std::vector<float> a(static_cast<size_t>(length));
    // The period grows from about 900 samples at the start to about 2025 at sample 9000. The i % 7
    // factor makes neighbouring samples jump, so reading one index off changes the result. The sum
    // stays within 0.9.
    for (int i = 0; i < length; ++i)
        a[i] = 0.7f * std::sin(6.2831853f * static_cast<float>(i) / (900.0f + 0.05f * static_cast<float>(i))) +
               0.2f * std::cos(0.013f * static_cast<float>(i) * static_cast<float>(i % 7 + 1));
    return a;
}

// The caller owns the one reference the new buffer starts with and has to release it, even after a
// processor has taken its own.
CAudioBuffer* Buffer(const std::vector<float>& samples)
{
    auto* buffer = new CAudioBuffer(static_cast<int32_t>(samples.size()), 1, 44100, false);
    std::copy(samples.begin(), samples.end(), buffer->GetSamples());
    return buffer;
}

// Mode read as written: a truncated value within the list, else nothing (-1).
int Mode(float v, int last)
{
    // NaN has to be caught by name, since it fails both comparisons and must not reach the cast.
    // With last = 2, the value 2.7 gives 2 and -0.5 gives 0, while 3 and -1 give -1.
    if (std::isnan(v) || v <= -1.0f || v >= static_cast<float>(last + 1))
        return -1;
    return static_cast<int>(v);
}

using processorreference::Locate;
using processorreference::ReferenceMorph;

// One period of the audio stretched to 2048 points: point i reads i * L / 2048, linear between
// neighbours, the point after the last one being the first; audio outside the source is 0.
std::vector<float> ReferencePeriod(const std::vector<float>& audio, float from, float to)
{
    // Indices are 64 bits wide, so that a start of INT32_MIN plus an offset cannot wrap round into
    // the audio.
    const auto at = [&](long long i) { return i >= 0 && i < static_cast<long long>(audio.size()) ? audio[i] : 0.0f; };
    // Markers are cut to whole samples, so 100.7 starts at 100. NaN stands for INT32_MIN, and the
    // subtraction below is done in 64 bits because the difference may not fit in 32.
    const long long start = std::isnan(from) ? INT32_MIN : static_cast<long long>(from);
    const long long length = (std::isnan(to) ? INT32_MIN : static_cast<long long>(to)) - start;
    std::vector<float> p(N, 0.0f);
    // Markers that coincide or fall, such as 2000 followed by -5000, enclose nothing and give
    // silence. This also keeps the division and remainder below away from a length of 0.
    if (length <= 0)
        return p;
    for (long long i = 0; i < N; ++i)
    {
        // A period of exactly 2048 samples is copied without any interpolation arithmetic.
        if (length == N)
        {
            p[i] = at(start + i);
            continue;
        }
        // Whole-number division keeps the position exact. For a length of 1000 and i = 3, 3000 /
        // 2048 gives j = 1 with remainder 952, so u is 952 / 2048, about 0.465 of the way from
        // sample 1 to sample 2.
        const long long j = i * length / N;
        const float u = static_cast<float>(i * length % N) / static_cast<float>(N);
        const float a = at(start + j);
        const float b = j + 1 == length ? at(start) : at(start + j + 1);
        p[i] = a + (b - a) * u;
    }
    return p;
}

// The rendering written as plain steps. The keyframe positions must ascend and match
// sourcePositions index by index. Render fills phasePeriod as it goes, so whoever changes a mode
// has to clear it.
struct SReference
{
    std::vector<float> audio;
    std::vector<float> markers;
    std::vector<float> keyframes;       // positions on the frame axis
    std::vector<float> sourcePositions; // parameter 4 per keyframe
    float mode = 1;
    float phaseMode = 1;
    std::vector<float> phasePeriod; // empty until the first morph after a change

    // Turns the frame position into a source position, finds the marker period that holds it, then
    // crossfades or morphs from that period to the next.
    void Render(float x, float* out)
    {
        const int n = static_cast<int>(markers.size());
        const int m = Mode(mode, 2);
        const int pm = Mode(phaseMode, 3);
        // Two markers are the least that enclose a period. The phase mode is tested in mode 2
        // alone, so a bad one does not silence the other modes.
        if (n < 2 || m < 0 || (m == 2 && pm < 0))
        {
            std::fill(out, out + N, 0.0f);
            return;
        }
        int k0, k1;
        float t;
        Locate(keyframes, x, k0, k1, t);
        // Between source positions 0 and 8000, a frame position of 0.45 reads position 3600. A NaN
        // source position carries through to d and is handled below.
        const float d = sourcePositions[k0] + (sourcePositions[k1] - sourcePositions[k0]) * t;
        int f = 0, e = 0;
        float g = 0.0f;
        // Positions before the first marker use the first period, and those from markers[n - 2] on
        // use the last one, which has no successor to fade into. With markers 0, 2048 .. 8192 that
        // begins at 6144. In both cases f equals e and g stays 0.
        if (d < markers[0] || std::isnan(d))
            f = e = 0;
        else if (d >= markers[n - 2])
            f = e = n - 2;
        else
        {
            // With d = 3600 and markers 2048 apart, f becomes 1 and e becomes 2, and g is (3600 -
            // 2048) / 2048, about 0.758.
            for (int i = 0; i + 2 < n; ++i)
                if (markers[i] <= d && d < markers[i + 1])
                    f = i;
            e = f + 1;
            // Mode 0 leaves g at 0, so the output steps from period to period instead of fading.
            if (m != 0)
                g = (d - markers[f]) / (markers[e] - markers[f]);
        }
        const std::vector<float> a = ReferencePeriod(audio, markers[f], markers[f + 1]);
        const std::vector<float> b = ReferencePeriod(audio, markers[e], markers[e + 1]);
        if (m == 2)
        {
            // The first frame morphed after a change supplies this period and later frames reuse
            // it, so results depend on the order in which positions are rendered.
            if (phasePeriod.empty())
                phasePeriod = a;
            ReferenceMorph(a.data(), b.data(), phasePeriod.data(), g, pm, out);
            return;
        }
        // The form of this expression matters: a[i] + g * (b[i] - a[i]) may round differently and
        // would fail the bit comparison.
        for (int i = 0; i < N; ++i)
            out[i] = (1.0f - g) * a[i] + g * b[i];
    }
};

// Comparing bytes is stricter than ==: it tells 0 from -0, and it accepts a NaN that has the same
// bits.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

bool AllZero(const std::vector<float>& v)
{
    return std::all_of(v.begin(), v.end(), [](float s) { return s == 0.0f; });
}
} // namespace

// Every frame equals the steps written out: modes (also past their lists and NaN), marker
// layouts (even 2048, stretched periods, markers past the audio, fewer than two), keyframe
// layouts and positions outside the axis.
TEST(FileSourceProcessor, ProcessMatchesReferenceBitForBit)
{
    // 9000 samples end inside or before some of the periods below, so reads past the end are
    // covered too.
    const std::vector<float> audio = Audio(9000);
    // The test keeps its own reference for the whole run, since each processor made in the loop
    // drops its reference when it goes.
    std::unique_ptr<CAudioBuffer, void (*)(CAudioBuffer*)> buffer(Buffer(audio), [](CAudioBuffer* b) { b->Release(); });
    // The first layout has periods of exactly 2048 and takes the copying path; the second
    // stretches 1000 samples. The fourth starts before the audio. The last two enclose no period
    // and must give silence.
    const std::vector<std::vector<float>> markerLayouts = {
        {0, 2048, 4096, 6144, 8192},
        {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000},
        {500, 1700, 3900, 4000, 7300, 8800, 12000, 15000}, // the last periods reach past the audio
        {-800, 300, 2348},
        {100},
        {},
    };
    struct SLayout
    {
        std::vector<float> keyframes;
        std::vector<float> sourcePositions;
    };
    // Source positions run forwards, backwards, past the audio, below 0 and through NaN. The last
    // layout ends at 0.6, so later frames lie beyond its final keyframe.
    const std::vector<SLayout> layouts = {
        {{0}, {2500}},
        {{0, 1}, {0, 8000}},
        {{0, 0.3f, 1}, {7000, 1200, 16000}},
        {{0, 0.5f, 0.6f}, {-500, kNaN, 3000}},
    };
    // 0.5 and 2.7 are cut to modes 0 and 2, while 3, 7, -1 and NaN name no mode and must give
    // silence.
    const std::vector<float> modes = {0, 0.5f, 1, 2, 2.7f, 3, 7, -1, kNaN};
    const std::vector<float> phaseModes = {0, 1, 2, 3, 3.5f, 4, kNaN};
    const std::vector<float> positions = {0, 0.1f, 0.3f, 0.45f, 0.55f, 0.77f, 1, 2, -1, kNaN};
    std::vector<float> got(N), want(N);
    for (const auto& markers : markerLayouts)
        for (const SLayout& layout : layouts)
        {
            Source p = MakeSource();
            // Passing false creates neither keyframes nor markers, so the processor holds just
            // what the two loops below add.
            p->SetSourceAudio(buffer.get(), false);
            for (float m : markers)
                p->AddPeriodMarker(m);
            for (size_t k = 0; k < layout.keyframes.size(); ++k)
            {
                // Parameter 0 is the mode, 1 the phase mode, 2 the period length and 4 the source
                // position. A length of 0 leaves the markers added above in place.
                const float parameters[5] = {1, 1, 0, 0, layout.sourcePositions[k]};
                p->InsertKeyframe(layout.keyframes[k], 0.5f, parameters, 5, nullptr);
            }
            ASSERT_EQ(p->GetKeyframeCount(), static_cast<int32_t>(layout.keyframes.size()));
            SReference reference{audio, markers, layout.keyframes, layout.sourcePositions, 1, 1, {}};
            for (float mode : modes)
                for (float phase : phaseModes)
                {
                    // The phase mode has no effect outside mode 2, so one value is enough there.
                    if (Mode(mode, 2) != 2 && phase != 0.0f)
                        continue;
                    p->SetParameter(0, mode);
                    p->SetParameter(1, phase);
                    reference.mode = mode;
                    reference.phaseMode = phase;
                    // Setting the parameters makes the processor start its phases afresh, and the
                    // model has to do the same or the first morph would use the period of the
                    // previous combination.
                    reference.phasePeriod.clear();
                    for (float x : positions)
                    {
                        // 99 lies far outside the audio's range, so a point that Process fails to
                        // write shows up in the comparison.
                        std::fill(got.begin(), got.end(), 99.0f);
                        p->Process(x, nullptr, got.data());
                        reference.Render(x, want.data());
                        ASSERT_TRUE(SameBits(got, want))
                            << "markers " << markers.size() << " keyframes " << layout.keyframes.size() << " mode "
                            << mode << " phase " << phase << " at " << x;
                    }
                }
        }
}

// Periods and markers of the audio: even layouts, period-length changes and marker lists.
TEST(FileSourceProcessor, MarkersAndPeriods)
{
    Source p = MakeSource();
    CAudioBuffer* buffer = Buffer(Audio(8192));
    // Passing true also sets up two keyframes and even markers. 8192 samples hold four periods of
    // 2048, hence five markers, and the second keyframe reads from 6144, where the last period
    // starts.
    p->SetSourceAudio(buffer, true);
    buffer->Release();
    EXPECT_EQ(buffer->GetRefCount(), 1); // the processor's reference
    ASSERT_EQ(p->GetKeyframeCount(), 2);
    EXPECT_EQ(p->GetKeyframe(0).parameters[4], 0.0f);
    EXPECT_EQ(p->GetKeyframe(1).parameters[4], 6144.0f);
    ASSERT_EQ(p->GetPeriodMarkerCount(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(p->GetPeriodMarkers()[i], 2048.0f * static_cast<float>(i));
    // 3000 lies between markers 1 and 2, so it belongs to period 1. The last marker ends the last
    // period and belongs to none, which is why 8192 gives -1.
    EXPECT_EQ(p->FindPeriod(3000), 1);
    EXPECT_EQ(p->FindPeriod(8192), -1);
    EXPECT_EQ(p->FindPeriod(-1), -1);

    // The same period length again leaves hand-set markers alone; 0 changes the parameter only.
    p->SetPeriodMarker(1, 2000);
    p->SetParameter(2, 2048);
    EXPECT_EQ(p->GetPeriodMarkers()[1], 2000.0f);
    p->SetParameter(2, 0);
    EXPECT_EQ(p->GetKeyframe(1).parameters[2], 0.0f);
    EXPECT_EQ(p->GetPeriodMarkerCount(), 5);
    p->SetParameter(2, 1000);
    // Eight whole periods of 1000 fit in 8192 samples, giving nine markers. The 192 samples left
    // over get none.
    ASSERT_EQ(p->GetPeriodMarkerCount(), 9);
    EXPECT_EQ(p->GetPeriodMarkers()[8], 8000.0f);
    // Lengths that cannot be a period leave the markers as they are.
    for (float bad : {kNaN, -300.0f, 0.4f, -std::numeric_limits<float>::infinity()})
    {
        p->SetParameter(2, bad);
        EXPECT_EQ(p->GetPeriodMarkerCount(), 9) << bad;
    }
    // A tiny period stops at the marker capacity.
    p->SetParameter(2, 1);
    // One marker per sample would make 8193, so the list is cut at 4096 and its last entry is
    // 4095.
    EXPECT_EQ(p->GetPeriodMarkerCount(), CFileSourceProcessor::kMaxPeriodMarkers);
    EXPECT_EQ(p->GetPeriodMarkers()[4095], 4095.0f);

    const std::vector<float> three = {0, 1000, 2100};
    p->SetPeriodMarkers(three);
    ASSERT_EQ(p->GetPeriodMarkerCount(), 3);
    // The period length becomes the mean distance between the markers, (2100 - 0) / 2 = 1050, in
    // both keyframes.
    EXPECT_EQ(p->GetKeyframe(0).parameters[2], 1050.0f);
    EXPECT_EQ(p->GetKeyframe(1).parameters[2], 1050.0f);
    // One marker has no mean distance: nothing changes.
    p->SetPeriodMarkers(std::vector<float>{500});
    EXPECT_EQ(p->GetPeriodMarkerCount(), 3);
    EXPECT_EQ(p->GetKeyframe(0).parameters[2], 1050.0f);

    Source q = MakeSource();
    // The 4097th marker finds the list full and is dropped.
    for (int i = 0; i < 4097; ++i)
        q->AddPeriodMarker(static_cast<float>(i));
    EXPECT_EQ(q->GetPeriodMarkerCount(), 4096);
    q->SetPeriodMarker(4096, 1.0f); // past the markers: ignored
    q->SetPeriodMarker(-1, 1.0f);
    EXPECT_EQ(q->GetPeriodMarkers()[0], 0.0f);

    // A source read without markers gets even ones when it joins its wavetable.
    Source r = MakeSource();
    CAudioBuffer* audio = Buffer(Audio(5000));
    r->SetSourceAudio(audio, false);
    audio->Release();
    const float parameters[5] = {1, 1, 1024, 0, 0};
    r->InsertKeyframe(0, 0.5f, parameters, 5, nullptr);
    // Inserting a keyframe stores its period length but lays no markers. Invalidate does that:
    // four whole periods of 1024 fit in 5000 samples, which makes five markers ending at 4096.
    EXPECT_EQ(r->GetPeriodMarkerCount(), 0);
    r->Invalidate();
    ASSERT_EQ(r->GetPeriodMarkerCount(), 5);
    EXPECT_EQ(r->GetPeriodMarkers()[4], 4096.0f);
    EXPECT_TRUE(r->IsAttached());
}

// Checks two frames and one stretched period against values worked out directly, without the model
// above.
TEST(FileSourceProcessor, CrossfadesStepsAndStretchesPeriods)
{
    const std::vector<float> audio = Audio(8192);
    Source p = MakeSource();
    CAudioBuffer* buffer = Buffer(audio);
    p->SetSourceAudio(buffer, true);
    buffer->Release();
    // Keyframe 1 at source position 4096: the frame at 0.75 reads position 3072, halfway
    // between markers 2048 and 4096.
    p->GetKeyframe(1).parameters[4] = 4096;
    std::vector<float> out(N);
    p->Process(0.75f, nullptr, out.data());
    // Both weights are exactly 0.5, so the sums can be compared for equality.
    for (int i = 0; i < N; ++i)
        ASSERT_EQ(out[i], 0.5f * audio[2048 + i] + 0.5f * audio[4096 + i]) << i;
    // In mode 0 the same source position, 3072, takes the whole period from 2048 without any fade.
    p->SetParameter(0, 0);
    p->Process(0.75f, nullptr, out.data());
    for (int i = 0; i < N; ++i)
        ASSERT_EQ(out[i], audio[2048 + i]) << i;

    // Periods of 1000 samples of a sine become one whole cycle of 2048 points.
    std::vector<float> sine(5000);
    for (int i = 0; i < 5000; ++i)
        sine[i] = std::sin(6.2831853f * static_cast<float>(i % 1000) / 1000.0f);
    Source s = MakeSource();
    buffer = Buffer(sine);
    s->SetSourceAudio(buffer, false);
    buffer->Release();
    // Source position 1500 lies halfway through the second period, so two periods are mixed. As
    // all of them hold the same cycle, the mix is still one clean sine.
    const float parameters[5] = {1, 1, 1000, 0, 1500};
    s->InsertKeyframe(0, 0.5f, parameters, 5, nullptr);
    s->Invalidate();
    s->Process(0, nullptr, out.data());
    // Linear interpolation over 1000 points per cycle errs by at most about 5e-6 ((2 pi / 1000)^2
    // / 8), well inside the tolerance.
    for (int i = 0; i < N; ++i)
        ASSERT_NEAR(out[i], std::sin(6.2831853f * static_cast<float>(i) / N), 2e-5) << i;
}

// Fewer than two markers, markers past the audio and modes past their lists.
TEST(FileSourceProcessor, ReadsNothingOutsideItsAudio)
{
    const std::vector<float> audio = Audio(3000);
    Source p = MakeSource();
    CAudioBuffer* buffer = Buffer(audio);
    p->SetSourceAudio(buffer, true); // period 2048 over 3000 samples: markers 0 and 2048
    buffer->Release();
    EXPECT_EQ(p->GetPeriodMarkerCount(), 2);
    std::vector<float> out(N, 99.0f);
    p->SetPeriodMarker(1, 2048);

    // With a keyframe but no audio and no markers the frame must still be written, as silence.
    Source none = MakeSource();
    none->InsertKeyframe(0, 0.5f, nullptr, 0, nullptr);
    none->Process(0.5f, nullptr, out.data());
    EXPECT_TRUE(AllZero(out));
    none->AddPeriodMarker(0);
    std::fill(out.begin(), out.end(), 99.0f);
    none->Process(0.5f, nullptr, out.data());
    EXPECT_TRUE(AllZero(out)) << "one marker and no audio";

    // A stored marker beyond a sample that got shorter: the tail of the period is silence.
    p->SetPeriodMarker(0, 2000);
    p->SetPeriodMarker(1, 4048);
    // Mode 0 shows one period alone. Source position 0 lies before the first marker at 2000 and so
    // uses the first period: 1000 points of audio, then 1048 zeros.
    p->SetParameter(0, 0);
    p->Process(0, nullptr, out.data());
    for (int i = 0; i < N; ++i)
        ASSERT_EQ(out[i], 2000 + i < 3000 ? audio[2000 + i] : 0.0f) << i;
    // Markers that fall (editor input) give an empty period, never a read before the audio.
    p->SetPeriodMarker(1, -5000);
    std::fill(out.begin(), out.end(), 99.0f);
    p->Process(0, nullptr, out.data());
    EXPECT_TRUE(AllZero(out));

    // Usable markers are put back, so that any silence below comes from the mode alone.
    p->SetPeriodMarker(0, 0);
    p->SetPeriodMarker(1, 2048);
    for (float mode : {3.0f, 99.0f, -1.0f, kNaN})
    {
        p->SetParameter(0, mode);
        std::fill(out.begin(), out.end(), 99.0f);
        p->Process(0.2f, nullptr, out.data());
        EXPECT_TRUE(AllZero(out)) << mode;
    }
    // Mode 2 is valid and reads the phase mode, whose list ends at 3.
    p->SetParameter(0, 2);
    p->SetParameter(1, 4);
    std::fill(out.begin(), out.end(), 99.0f);
    p->Process(0.2f, nullptr, out.data());
    EXPECT_TRUE(AllZero(out)) << "phase mode past its list";
}

// Follows a sample through its use as a source. Releasing the last reference does not free a
// CSampleData, so the test deletes its samples itself once the counts are settled.
TEST(FileSourceProcessor, SamplesClonesAndKeyframes)
{
    auto* sample = new CSampleData(nullptr, 6000);
    std::vector<float> audio = Audio(6000);
    std::copy(audio.begin(), audio.end(), sample->GetSamples());
    sample->SetPeriodMarkers({100.7f, 1100.2f, 2100.0f, 3100.9f});
    sample->AddReference(); // the test's own use keeps the unsaved frames loaded
    Source p = MakeSource();
    p->SetSourceSample(sample, true);
    EXPECT_EQ(sample->GetReferenceCount(), 2);
    EXPECT_EQ(p->GetSourceSample(), sample);
    ASSERT_EQ(p->GetSourceLength(), 6000);
    // A sample without a peak is taken unscaled.
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), p->GetSourceAudio()->GetSamples()));
    ASSERT_EQ(p->GetKeyframeCount(), 2);
    ASSERT_EQ(p->GetPeriodMarkerCount(), 4);
    EXPECT_EQ(p->GetPeriodMarkers()[3], 3100.9f);
    // The keyframes read from the starts of the first and last periods, cut to whole samples:
    // 100.7 gives 100 and the third marker gives 2100. The markers themselves keep their
    // fractions.
    const float expected[2][5] = {{2, 2, 0, 0, 100}, {2, 2, 0, 0, 2100}};
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 5; ++j)
            EXPECT_EQ(p->GetKeyframe(k).parameters[j], expected[k][j]) << k << " " << j;

    // A second source takes over: the sample is released, markers go.
    CAudioBuffer* buffer = Buffer(Audio(4096));
    p->SetSourceAudio(buffer, false);
    EXPECT_EQ(sample->GetReferenceCount(), 1);
    EXPECT_EQ(p->GetSourceSample(), nullptr);
    EXPECT_EQ(p->GetPeriodMarkerCount(), 0);
    // Going back to the sample drops the processor's reference to the buffer and leaves the test's
    // as the last one.
    p->SetSourceSample(sample, true);
    EXPECT_EQ(buffer->GetRefCount(), 1);
    buffer->Release();

    // Under two markers a sample gives keyframes at 0 and silence.
    auto* bare = new CSampleData(nullptr, 3000);
    bare->SetPeriodMarkers({400.0f});
    Source q = MakeSource();
    q->SetSourceSample(bare, true);
    EXPECT_EQ(q->GetKeyframe(1).parameters[4], 0.0f);
    std::vector<float> out(N, 99.0f);
    q->Process(0.5f, nullptr, out.data());
    EXPECT_TRUE(AllZero(out));
    q.reset();
    EXPECT_EQ(bare->GetReferenceCount(), 0);
    delete bare;

    // A clone shares the audio buffer by reference and copies the markers, but starts without the
    // sample.
    std::unique_ptr<CFileSourceProcessor, ProcessorDeleter> clone(
        static_cast<CFileSourceProcessor*>(p->Clone(&Table())));
    EXPECT_EQ(clone->GetSourceAudio(), p->GetSourceAudio());
    EXPECT_EQ(p->GetSourceAudio()->GetRefCount(), 2);
    EXPECT_EQ(clone->GetSourceSample(), nullptr);
    EXPECT_EQ(clone->GetPeriodMarkerCount(), 4);
    EXPECT_TRUE(clone->Differs(p.get())) << "the sample is not carried over";
    clone->SetSourceSample(sample, false);
    EXPECT_FALSE(clone->Differs(p.get()));
    clone->SetParameter(0, 1);
    EXPECT_TRUE(clone->Differs(p.get()));
    // Both processors have to go before the sample is deleted, which the count of 1 confirms.
    clone.reset();
    p.reset();
    EXPECT_EQ(sample->GetReferenceCount(), 1);
    sample->Release();
    delete sample;

    // Inserting spreads source positions over the audio unless the keyframe brings its own.
    Source s = MakeSource();
    // Five periods of 2048 fit, so the outer keyframes read from 0 and 8192 and a keyframe
    // inserted halfway gets 4096.
    buffer = Buffer(Audio(10240));
    s->SetSourceAudio(buffer, true);
    buffer->Release();
    EXPECT_EQ(s->InsertKeyframe(0.5f, 0.5f, nullptr, 0, nullptr), 1);
    EXPECT_EQ(s->GetKeyframe(1).parameters[4], 4096.0f);
    const float stored[5] = {1, 1, 2048, 0, 777};
    EXPECT_EQ(s->InsertKeyframe(0.75f, 0.5f, stored, 5, nullptr), 2);
    EXPECT_EQ(s->GetKeyframe(2).parameters[4], 777.0f);
    EXPECT_EQ(s->InsertKeyframe(0.75f, 0.5f, nullptr, 0, nullptr), 2) << "an existing keyframe answers";
    EXPECT_EQ(s->GetKeyframe(2).parameters[4], 777.0f);
}

// A sample file's audio comes from its first channel, scaled so that the sample's peak (over
// every channel) becomes 0.95.
TEST(FileSourceProcessor, SampleAudioIsScaledToItsPeak)
{
    const std::string path = (testsupport::FreshTestFolder("filesource") / "two.wav").string();
    constexpr int kFrames = 3000;
    {
        // The stream lives in this block only, so it is gone before the sample opens the same
        // path.
        auto* buffer = new CAudioBuffer(kFrames, 2, 44100, false);
        for (int i = 0; i < kFrames; ++i)
        {
            // The first channel peaks at 0.5 and the second at 0.8, so scaling by the sample's
            // peak differs visibly from scaling by the first channel's: the factor is about 0.95 /
            // 0.8 = 1.1875.
            buffer->GetSamples()[2 * i] = 0.5f * std::sin(6.2831853f * static_cast<float>(i) / 1000.0f);
            buffer->GetSamples()[2 * i + 1] = -0.8f * std::sin(6.2831853f * static_cast<float>(i) / 750.0f);
        }
        CWaveFile wave(buffer, 32, 3);
        buffer->Release();
        CMyFileStream out(path.c_str(), kFileModeWrite);
        wave.Write(&out, true, false);
    }
    auto* sample = new CSampleData(0, "two", "User", nullptr, path.c_str());
    sample->AddReference();
    ASSERT_EQ(sample->GetFrameCount(), kFrames);
    ASSERT_EQ(sample->GetChannelCount(), 2);
    const float peak = sample->GetPeak();
    ASSERT_NEAR(peak, 0.8f, 1e-3f);
    Source p = MakeSource();
    p->SetSourceSample(sample, false);
    ASSERT_EQ(p->GetSourceLength(), kFrames);
    EXPECT_EQ(p->GetSourceAudio()->GetChannelCount(), 1);
    // Index 2 * i picks the first of two interleaved channels. The factor is divided out before
    // the multiplication, since another order may round differently and the comparison is exact.
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(p->GetSourceAudio()->GetSamples()[i], sample->GetSamples()[2 * i] * (0.95f / peak)) << i;
    EXPECT_EQ(p->GetKeyframeCount(), 0) << "without keyframes";
    p.reset();
    sample->Release();
    delete sample;
}
