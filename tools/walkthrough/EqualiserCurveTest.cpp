// The four-band equaliser's curve read off the screen as a musician reads it, in the three hosts:
// after the middle band's knobs are turned, the drawn peak stands where the effect's peak sounds
// and is as wide as it sounds, the axis being the band frequency knob's own range (its lowest
// frequency at the graph's left, its highest at the right).
#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "gui/controls/DropdownVariants.h"
#include "gui/displays/ResponseViews.h"
#include "modules/effects/Effect.h"
#include "modules/effects/EffectKernels.h"
#include "tools/walkthrough/WalkthroughFixture.h"

#include <cmath>
#include <complex>

using namespace walkthrough;

namespace
{
constexpr double kPi = 3.14159265358979323846;

float TableAt(const float* table, int32_t v)
{
    v = std::clamp(v, 0, 16256);
    return table[v >> 7] + float(v & 127) * table[128 + (v >> 7)];
}

class EqualiserCurve : public CWalkthroughTest
{
protected:
    int32_t Raw(const char* key) const { return eq->FindParameter(key)->GetValue(); }
    // The tangent the effect runs a band at, for a frequency value.
    double Tangent(int32_t raw) const
    {
        return double(tangents[std::clamp(int(TableAt(CutoffIndexTable(), raw)), 0, 8190)]);
    }
    // The frequency along the axis at a share t of the graph's width: the band frequency a value
    // t sounds at.
    double AxisHz(double t) const
    {
        return std::atan(Tangent(int32_t(std::lround(std::clamp(t, 0.0, 1.0) * 16256.0)))) * rate / kPi;
    }
    // The effect's magnitude at hz in dB, from its sections' difference equations.
    double SoundDb(double hz) const
    {
        using C = std::complex<double>;
        const C z1 = std::polar(1.0, -2.0 * kPi * hz / rate), z2 = z1 * z1;
        const float* root = Synth()->GetRateTables()->ResonanceRootCurve;
        auto g = [&](const char* key) { return double(TableAt(GainCurve, Raw(key))); };
        const double w1 = Tangent(Raw("1f")), w4 = Tangent(Raw("4f"));
        C h = 1.0 + (g("1g") * g("1g") - 1) * w1 / (1 + w1) * (1.0 + z1) / (1.0 - (1 - w1) / (1 + w1) * z1);
        for (const char* band : {"2", "3"})
        {
            const std::string b(band);
            const double G = g((b + "g").c_str()) * g((b + "g").c_str()), W = Tangent(Raw((b + "f").c_str()));
            const double Q = std::min(G, 1.0) * double(TableAt(root, Raw((b + "r").c_str())));
            const double K = (W * W + 1) * Q, den = K + W;
            const double a = 2 * Q * (1 - W * W) / den, bb = (W - K) / den, k = (G - 1) * W / den;
            h *= 1.0 + k * (1.0 - z2) / (1.0 - a * z1 - bb * z2);
        }
        h *= 1.0 + (g("4g") * g("4g") - 1) / (1 + w4) * (1.0 - z1) / (1.0 - (1 - w4) / (1 + w4) * z1);
        return 20.0 * std::log10(std::max(std::abs(h), 1e-5));
    }
    // The curve's height in dB at a share t of the graph's width, read from the picture: the
    // middle of the topmost run of the curve's colour in that column.
    double DrawnDb(const testsupport::SScreenImage& picture, double t, int spread = 0) const
    {
        const VSTGUI::CRect g = view->GetGraphRect(), o = view->GetOffscreenRect();
        const double sx = double(picture.width) / o.getWidth(), sy = double(picture.height) / o.getHeight();
        const double left = g.left * sx, right = g.right * sx, top = g.top * sy, bottom = g.bottom * sy;
        VSTGUI::CColor c;
        view->GetLineColor(&c, 1.0f, 1.0f);
        auto distance = [&](uint32_t p) {
            return std::abs(int((p >> 16) & 255) - c.red) + std::abs(int((p >> 8) & 255) - c.green) +
                   std::abs(int(p & 255) - c.blue);
        };
        double best = view->GetMinDb();
        // A sharp tip may fall between two columns: the highest of its neighbours is the peak.
        for (int x = int(left + t * (right - left)) - spread; x <= int(left + t * (right - left)) + spread; ++x)
        {
            // The antialiased curve: the pixels nearest its colour in the column, the topmost run of them.
            int nearest = 1 << 20;
            for (int y = int(top); y < int(bottom); ++y)
                nearest = std::min(nearest, distance(picture.At(x, y)));
            if (nearest > 150)
                continue;
            auto onCurve = [&](int y) { return distance(picture.At(x, y)) <= nearest + 40; };
            int y = int(top);
            while (y < int(bottom) && !onCurve(y))
                ++y;
            int end = y;
            while (end < int(bottom) && onCurve(end))
                ++end;
            const double middle = 0.5 * (y + end - 1) + 0.5;
            best = std::max(best, view->GetMinDb() + (bottom - middle) / (bottom - top) * (view->GetMaxDb() - view->GetMinDb()));
        }
        return best;
    }
    CView* KnobOf(const char* key) const
    {
        CParameter* p = eq->FindParameter(key);
        auto found = Shown([&](CView* v) {
            auto* control = dynamic_cast<CBaseControl*>(v);
            return control && control->GetParameter() == p && ClassOf(v) == "CMultiKnob";
        });
        return found.empty() ? nullptr : found.front();
    }

    CEQ4View* view = nullptr;
    CChunkInstance* eq = nullptr;
    const float* tangents = nullptr;
    double rate = 48000.0;
};
}  // namespace

TEST_P(EqualiserCurve, TheDrawnPeakStandsAndSpreadsWhereTheEffectsPeakSounds)
{
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        Click(Tab("Effects"));
        CView* slot = nullptr;
        ASSERT_TRUE(Until([&] {
            auto slots = Shown([](CView* v) {
                auto* d = dynamic_cast<CInsertDropdown*>(v);
                return d && d->GetInsertParameter() && std::string(d->GetInsertParameter()->GetId()) == "i1";
            });
            slot = slots.empty() ? nullptr : slots.front();
            return slot != nullptr;
        })) << "no first insert slot";
        // The first insert's menu: "EQ" is its sixth row, below the title.
        ASSERT_TRUE(ChooseMenuRow(slot, 131)) << "the insert's menu did not open";
        ASSERT_TRUE(Until([&] {
            auto views = OfClass("CEQ4View");
            view = views.empty() ? nullptr : dynamic_cast<CEQ4View*>(views.front());
            return view && view->isVisible() && view->GetPointCount() > 0;
        })) << "the equaliser's page never showed";
        eq = view->GetChunkInstance();
        ASSERT_NE(eq, nullptr);
        tangents = Synth()->GetCutoffTanTable();
        rate = Synth()->GetInternalSampleRate();
        ASSERT_NE(tangents, nullptr);
        // The middle band turned as a musician turns it: up in gain, narrower, then along, down and up.
        const struct
        {
            const char* key;
            int dy;
        } turns[] = {{"2g", -40}, {"2r", -60}, {"2f", -40}, {"2f", 90}};
        for (const auto& turn : turns)
        {
            SCOPED_TRACE(std::string("turned ") + turn.key + " by " + std::to_string(turn.dy));
            CView* knob = KnobOf(turn.key);
            ASSERT_NE(knob, nullptr) << "the middle band's knob does not show";
            CParameter* p = eq->FindParameter(turn.key);
            const int32_t before = p->GetValue();
            DragBy(knob, 0, turn.dy);
            // The drag is one edit of the knob, from the press to the release.
            auto* control = dynamic_cast<VSTGUI::CControl*>(knob);
            ASSERT_TRUE(Until([&] { return p->GetValue() != before && !control->isEditing(); }))
                << "the knob did not turn";
            // The pointer leaves the window, and the knob's hint with it (it would hide part of the curve).
            user->MoveTo({2, 2});
            ASSERT_TRUE(Until([&] { return Frame()->getShownTooltip().empty(); })) << "the knob's hint stayed";
            // The curve without its handles (drawn while the pointer is over the view: the
            // equaliser's page may open under the pointer, where the menu was).
            ASSERT_TRUE(Until([&] { return !view->IsHovering(); })) << "the curve kept its handles";
            // The curve drawn anew for the last value and shown.
            ASSERT_TRUE(Until([&] { return !view->IsHovering() && !view->IsDirty() && !view->isDirty(); }))
                << "the curve was not drawn again";
            Settle();
            // The sound's peak: where along the axis the effect's response is highest.
            double peak = 0.0, peakDb = -1e9;
            for (double t = 0.0; t <= 1.0; t += 0.001)
                if (const double d = SoundDb(AxisHz(t)); d > peakDb)
                    peakDb = d, peak = t;
            ASSERT_GT(peakDb, 6.0) << "the band was not lifted";
            const testsupport::SScreenImage picture = Picture(view);
            ASSERT_FALSE(picture.Empty());
            // At the peak and half an octave and an octave either side of it (a graph of ten and two
            // thirds octaves), the drawn curve is the heard one within two decibels.
            const double octave = 3.0 / 32.0;
            for (double off : {0.0, -octave / 2, octave / 2, -octave, octave})
            {
                const double t = peak + off;
                if (t < 0.02 || t > 0.98)
                    continue;
                EXPECT_NEAR(DrawnDb(picture, t, off == 0.0 ? 1 : 0), SoundDb(AxisHz(t)), 2.0)
                    << "at " << AxisHz(t) << " Hz, the sound's peak at " << AxisHz(peak) << " Hz";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, EqualiserCurve, kAllHosts, HostParamName);
