// The wavetable chooser: its frame preview against a slow reading of the band tables for every
// render case of the shapes, the oblique stack's geometry (and nothing for sizes or angles that
// leave no room), the steps through the library from a library or an own wavetable, the random
// icon, a file drop of whole and broken frame counts, and golden images of the stack.
#include "gui/editors/WavetableChooser.h"

#include "dsp/AudioBuffer.h"
#include "dsp/BandLevels.h"
#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/WaveShape.h"
#include "foundation/Lock.h"
#include "foundation/Numeric.h"
#include "foundation/Random.h"
#include "foundation/Stream.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/displays/tests/DisplayPanelFixture.h"
#include "gui/editors/EditorBuilders.h"
#include "gui/editors/tests/MutatedFiles.h"
#include "gui/framework/CommandHistory.h"
#include "modules/oscillators/BasicOscillatorKernels.h"
#include "modules/oscillators/BasicOscillatorRender.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/MasterChunkInstance.h"
#include "samples/WaveFile.h"
#include "testsupport/TestFolders.h"
#include "waves/BandTableSet.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformInformation.h"
#include "waves/WaveformParameter.h"
#include "waves/WaveformProcessor.h"

#include <cmath>
#include <random>
#include <cstring>
#include <map>

using namespace displaystest;

namespace
{
constexpr int kN = 2048;

// One read of one frame's set at a 16-bit cycle position, written out from the table layout.
float ReadSet(const float* set, int32_t band, uint32_t u)
{
    band = band < 0 ? 0 : (band > kMaxBandPosition ? kMaxBandPosition : band);
    const int32_t level = band >> 16;
    const float bf = float(band & 0xFFFF) * (1.0f / 65536.0f);
    const uint32_t x = u * uint32_t(BandLevelLength[level]);
    const float* p = set + BandLevelOffset[level] + 2 * int32_t(x >> 16);
    const float* w = LinearXfadePairs + 2 * ((x >> 8) & 255);
    return (p[0] + bf * p[1]) * w[0] + (p[2] + bf * p[3]) * w[1];
}

struct SFramePair
{
    const float* a;
    const float* b;
    float fraction;
    float Read(int32_t band, uint32_t u) const
    {
        const float va = ReadSet(a, band, u);
        if (fraction == 0.0f)
            return va;
        return va * (1.0f - fraction) + ReadSet(b, band, u) * fraction;
    }
};

// The slow preview: frame pair and crossfade from the position, the shape's case and settings from
// the oscillator's shape routine, then each case's reading sample by sample.
std::vector<float> SlowPreview(CVelmoraWavetable* table, float position, float phase0, float tone, float amount,
                               int32_t shape)
{
    const int32_t frames = table->GetFrameCount();
    const int32_t d = TruncToInt(float(frames - 1) * 16384.0f * position);
    const int32_t f = d >> 14;
    SFramePair pair {table->GetFrameBandTables(f), table->GetFrameBandTables(std::min(f + 1, frames - 1)),
                     float(d & 0x3FFF) * (1.0f / 16384.0f)};
    int32_t kind = 0, second = 0, main = 0, third = 0;
    float w1 = 1.0f, w2 = 0.0f, w3 = 0.0f;
    // The band offset of one table point per sample, as the oscillator derives it from the ratio.
    const float offset0 = Log2Approx(1.0f) * 0.33333334f * 12.0f;
    ComputeWavetableShapeParams(shape, tone, amount, offset0, &kind, &second, &main, &third, &w1, &w2, &w3, 0.0f);
    const uint32_t mask = 0x7FFFFFF;
    uint32_t phase = uint32_t(TruncToInt(phase0 * 134217728.0f)) & mask;
    const uint32_t offset = uint32_t(TruncToInt(2048.0f * 65536.0f * amount));
    const float speed = std::pow(2.0f, (kind == 5 ? 4.0f : 6.0f) * amount) * (1.0f / 2048.0f);
    const float* window = WindowShapeTables[shape >= 9 && shape <= 13 ? shape - 9 : 0];
    const int32_t warp = OscillatorKernels::ClampWarp(ShapeAmountToFixed(shape, amount));
    const int32_t bits = TruncToInt(amount * kParameterFullScaleFloat);
    const float q = bits <= 0 ? 4.0f : bits >= kParameterFullScale ? 65536.0f : ReadStepCurve(BitLevelCurve, bits);
    std::vector<float> out(kN);
    for (int k = 0; k < kN; ++k, phase = (phase + 65536u) & mask)
    {
        const uint32_t u = phase >> 11;
        float v = 0.0f;
        switch (kind)
        {
        case 1:
        case 2: v = w1 * pair.Read(second, u) + w2 * pair.Read(main, u); break;
        case 3: v = (w1 * pair.Read(second, u) + w2 * pair.Read(main, u)) + w3 * pair.Read(third, u); break;
        case 4: v = pair.Read(main, u) - pair.Read(main, ((phase + offset) & mask) >> 11); break;
        case 5:
        case 6:
        {
            const int32_t y = TruncToInt(float(int32_t(phase)) * speed);
            if (kind == 5)
            {
                const uint32_t i = phase >> 16;
                const float t = float(phase & 0xFFFF) * (1.0f / 65536.0f);
                v = pair.Read(main, uint32_t(y) & 0xFFFF) * (window[i] + (window[i + 1] - window[i]) * t);
            }
            else
                v = pair.Read(main, uint32_t(y) < 65536u ? uint32_t(y) : 0u);
            break;
        }
        case 7:
        {
            const uint32_t i = phase >> 16;
            const float t = float(phase & 0xFFFF) * (1.0f / 65536.0f);
            const float* c0 = PhaseShapeCurves[warp >> 16];
            const float* c1 = PhaseShapeCurves[(warp >> 16) + 1];
            const float g = float(warp & 0xFFFF) * (1.0f / 65536.0f);
            const float a = c0[i] + (c0[i + 1] - c0[i]) * t, b = c1[i] + (c1[i + 1] - c1[i]) * t;
            const int32_t x = TruncToInt(a + (b - a) * g);
            v = pair.Read(main, x < 0 ? 0u : (x > 65536 ? 65536u : uint32_t(x)));
            break;
        }
        case 8: v = float(TruncToInt(pair.Read(main, u) * q)) * (1.0f / q); break;
        default: v = pair.Read(main, u); break;
        }
        out[size_t(k)] = v;
    }
    return out;
}

class WavetableChooserTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        RegisterDisplayBuilders();
        RegisterEditorBuilders();
        library = GetWaveTableManager();
        ASSERT_NE(library, nullptr);
        {
            // As the editor's structural edits take them: the wave library's lock before the
            // tree's (the new oscillator loads its wavetable under the tree lock).
            CWaveLibraryScope order;
            osc = AddModule(CT_WAVETABLE_OSCILLATOR);
        }
        ASSERT_NE(osc, nullptr);
        wave = dynamic_cast<CWaveformParameter*>(osc->GetParameter(43));
        ASSERT_NE(wave, nullptr);
        // A sine keyframe at the start and a saw at the end: every frame between differs.
        table = new CVelmoraWavetable(library, 0, 0);
        table->SetFrameCount(8);
        std::vector<float> saw(kN);
        for (int k = 0; k < kN; ++k)
            saw[size_t(k)] = 1.0f - 2.0f * float(k) / float(kN);
        table->GetProcessor(0)->InsertKeyframe(1.0f, 0.5f, nullptr, 0, saw.data());
        table->AddReference();
        table->Prepare(false);
    }
    void TearDown() override
    {
        Close(frame);
        loaded.reset();
        if (table)
        {
            // Commands of the editor's history may still hold it: the sweep frees it after them.
            table->Release();
            CWaveformParameter::KeepUnlistedResource(table);
        }
        UnregisterEditorBuilders();
        UnregisterDisplayBuilders();
        DisplaysTest::TearDown();
    }
    CWavetableDropdown* Build(CFrame* into, bool hiRes, const CRect& rect = CRect(8, 8, 248, 88))
    {
        skin = std::make_unique<skintest::STestSkin>(
            "wtchooser", "Wt",
            "<Interfaces>" +
                Element("COscWavetableView", rect,
                        R"(textStyle="Label" waveIndexColor="Highlight" roundRectRadius="RoundRectRadius")") +
                "</Interfaces>" + kSections);
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        CViewTemplateImpl* t = loaded->skin->GetCurrentInterface()->FindTemplate("COscWavetableView");
        EXPECT_NE(t, nullptr);
        if (!t)
            return nullptr;
        t->SetCurrentChunkInstance(osc);
        CView* v = t->InstantiateElement(into, nullptr, fixture->editor.get(), osc, Preset(), hiRes, t->GetElement());
        auto* view = dynamic_cast<CWavetableDropdown*>(v);
        EXPECT_NE(view, nullptr);
        if (!view)
            return nullptr;
        into->addView(view);
        Reload(view);
        return view;
    }
    void Use(CVelmoraWavetable* t)
    {
        {
            // The library's lock before the tree's: the swap loads and unloads wavetables.
            CWaveLibraryScope order(library);
            CLockScope scope(*Preset()->GetMasterChunkInstance()->GetTreeLock());
            wave->SetResource(t, true);
        }
    }

    CWaveTableManager* library = nullptr;
    CChunkInstance* osc = nullptr;
    CWaveformParameter* wave = nullptr;
    CVelmoraWavetable* table = nullptr;
    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    SOffscreenFrame frame {CRect(0, 0, 256, 96)};
};
}  // namespace

TEST_F(WavetableChooserTest, PreviewMatchesASlowReadingOfEveryShapeCaseBitForBit)
{
    // One shape type per render case, found through the shape routine itself.
    std::map<int32_t, int32_t> shapeOfKind;
    for (int32_t shape = 0; shape < 32; ++shape)
    {
        int32_t kind = -1, a = 0, b = 0, c = 0;
        float ga = 0, gb = 0, gc = 0;
        ComputeWavetableShapeParams(shape, 0.3f, 0.6f, 0.0f, &kind, &a, &b, &c, &ga, &gb, &gc, 0.0f);
        if (kind >= 0 && kind <= 8 && !shapeOfKind.count(kind))
            shapeOfKind[kind] = shape;
    }
    ASSERT_EQ(shapeOfKind.size(), 9u) << "every case of the shapes";
    std::vector<float> fast(kN);
    for (const auto& [kind, shape] : shapeOfKind)
        for (float position : {0.0f, 0.37f, 1.0f})
        {
            ASSERT_TRUE(RenderWavetableCycle(table, position, 0.25f, 0.3f, 0.6f, shape, fast.data()));
            const std::vector<float> slow = SlowPreview(table, position, 0.25f, 0.3f, 0.6f, shape);
            int differing = 0;
            for (int k = 0; k < kN; ++k)
                differing += std::memcmp(&fast[size_t(k)], &slow[size_t(k)], sizeof(float)) != 0;
            EXPECT_EQ(differing, 0) << "case " << kind << " shape " << shape << " position " << position;
        }
    // Between frames the crossfade shows: the middle differs from both ends.
    std::vector<float> start(kN), middle(kN);
    RenderWavetableCycle(table, 0.0f, 0.0f, 0.0f, 0.0f, 0, start.data());
    RenderWavetableCycle(table, 0.5f, 0.0f, 0.0f, 0.0f, 0, middle.data());
    EXPECT_NE(start, middle);
    // Without frames every column is silent.
    CVelmoraWavetable empty(library, 0, 0);
    EXPECT_FALSE(RenderWavetableCycle(&empty, 0.5f, 0.0f, 0.0f, 0.0f, 0, fast.data()));
    EXPECT_EQ(std::count(fast.begin(), fast.end(), 0.0f), kN);
    EXPECT_FALSE(RenderWavetableCycle(nullptr, 0.5f, 0.0f, 0.0f, 0.0f, 0, fast.data()));
}

TEST(WavetableChooserColumns, EachColumnTakesTheMaximumOfItsGroupWrapping)
{
    std::vector<float> cycle(kN);
    for (int k = 0; k < kN; ++k)
        cycle[size_t(k)] = float(k % 100) * 0.01f - 0.5f;
    const struct
    {
        int count;
    } cases[] = {{1}, {7}, {300}, {2048}, {4000}};
    for (const auto& c : cases)
    {
        std::vector<float> columns(size_t(c.count));
        ReduceCycleToColumns(cycle.data(), columns.data(), c.count);
        const int group = 2047 / c.count + 1;
        for (int j = 0; j < c.count; ++j)
        {
            float m = -100.0f;
            for (int k = 0; k < group; ++k)
                m = std::max(m, cycle[size_t((j * group + k) % kN)]);
            ASSERT_EQ(columns[size_t(j)], m) << c.count << " column " << j;
        }
    }
}

TEST(WavetableChooserStack, GeometrySolvesBothAxesAndLeavesNothingWithoutRoom)
{
    SWavetableChooserLook look;
    look.cornerRadius = 4.0f;
    for (int scale : {1, 2})
    {
        look.scale = scale;
        const CRect content(0, 0, 240.0 * scale, 80.0 * scale);
        const SWavetableStackGeometry g = ComputeWavetableStack(content, look);
        ASSERT_GT(g.points, 0) << scale;
        const float w = float(content.getWidth()) - 8.0f;
        const float h = (float(content.bottom) - 4.0f - 15.0f * float(scale)) - (4.0f + 15.0f * float(scale));
        EXPECT_NEAR(g.length * g.cosX + g.depth * g.cosZ, w, 1e-3f);
        EXPECT_NEAR(g.length * g.sinX + g.depth * g.sinZ, h, 1e-3f);
        EXPECT_EQ(g.points, TruncToInt(g.length));
        // The front frame's first point sits on the origin's baseline less its own rise.
        EXPECT_FLOAT_EQ(g.X(0, 0.0f), 4.0f);
        EXPECT_NEAR(g.Baseline(g.points, 0.0f), g.y0, 1e-3f);
        // The back frame's last point reaches the content's right edge less the radius.
        EXPECT_NEAR(g.X(g.points, g.depth), float(content.right) - 4.0f, 1e-2f);
    }
    // Equal angles, a box too small for the amplitude and a box under a pixel wide draw nothing.
    look.scale = 1;
    SWavetableChooserLook same = look;
    same.zAxisAngle = same.xAxisAngle;
    EXPECT_EQ(ComputeWavetableStack(CRect(0, 0, 240, 80), same).points, 0);
    EXPECT_EQ(ComputeWavetableStack(CRect(0, 0, 240, 30), look).points, 0);
    EXPECT_EQ(ComputeWavetableStack(CRect(0, 0, 8, 80), look).points, 0);
    EXPECT_EQ(ComputeWavetableStack(CRect(0, 0, 0, 0), look).points, 0);
}

TEST_F(WavetableChooserTest, TheWheelWithShiftStepsThroughTheLibraryWrappingAndFromAnOwnWavetable)
{
    const int count = CWavetableDropdown::LibraryWavetableCount();
    CWavetableDropdown* view = Build(frame.frame, false);
    ASSERT_NE(view, nullptr);
    CPoint inside(40, 40);
    // Without Shift the wheel passes on.
    EXPECT_FALSE(view->onWheel(inside, kMouseWheelAxisY, 1.0f, CButtonState()));
    Use(table);
    EXPECT_EQ(view->GetWavetable(), table);
    const float saved = WheelDirection;
    // This direction setting turns a wheel distance of +1 into a step forward.
    WheelDirection = -1.0f;
    if (count == 0)
    {
        // An empty library: nothing is chosen, nothing divides by zero.
        EXPECT_TRUE(view->onWheel(inside, kMouseWheelAxisY, 1.0f, CButtonState(kShift)));
        EXPECT_EQ(view->GetWavetable(), table);
        VelmoraSeedRandom(3);
        view->OnIconClicked(CWaveChooser::kIconRandom, inside);
        EXPECT_EQ(view->GetWavetable(), table);
    }
    else
    {
        // An own wavetable steps forward to the first library wavetable, backward to the last.
        EXPECT_TRUE(view->onWheel(inside, kMouseWheelAxisY, 1.0f, CButtonState(kShift)));
        EXPECT_EQ(view->GetWavetable(), library->GetWavetable(0));
        EXPECT_TRUE(view->onWheel(inside, kMouseWheelAxisY, -1.0f, CButtonState(kShift)));
        EXPECT_EQ(view->GetWavetable(), library->GetWavetable(count - 1));
        EXPECT_TRUE(view->onWheel(inside, kMouseWheelAxisY, 1.0f, CButtonState(kShift)));
        EXPECT_EQ(view->GetWavetable(), library->GetWavetable(0));
        // Each step is one undoable command of the editor root.
        fixture->editor->Undo();
        EXPECT_EQ(view->GetWavetable(), library->GetWavetable(count - 1));
    }
    WheelDirection = saved;
}

TEST_F(WavetableChooserTest, DroppedWaveFilesBecomeWavetablesOnlyForWholeFrames)
{
    CWavetableDropdown* view = Build(frame.frame, false);
    ASSERT_NE(view, nullptr);
    Use(table);
    const auto folder = testsupport::FreshTestFolder("wtchooser_drop");
    auto write = [&](const char* name, int frames) {
        const std::string path = (folder / name).string();
        auto* audio = new CAudioBuffer(frames, 1, 44100, false);
        for (int k = 0; k < frames; ++k)
            audio->GetSamples()[k] = std::sin(float(k) * 0.01f);
        CWaveFile file(audio, 16, 1);
        audio->Release();
        CMyFileStream stream(path.c_str(), kFileModeWrite);
        file.Write(&stream, false, false);
        return path;
    };
    const struct
    {
        const char* name;
        int frames;
        bool becomesWavetable;
    } cases[] = {{"short.wav", 4095, false}, {"odd.wav", 6000, false}, {"two.wav", 4096, true}};
    for (const auto& c : cases)
    {
        const std::string path = write(c.name, c.frames);
        CDropSource drop;
        drop.add(path.c_str(), IDataPackage::kFilePath);
        view->onDragEnter(&drop, CPoint(40, 40));
        EXPECT_EQ(view->GetDraggedFile(), path);
        // While it is dragged over the chooser the file is named but not opened (a drag passes
        // over many views; the drop reads it).
        ASSERT_NE(view->GetDropList(), nullptr);
        ASSERT_EQ(view->GetDropList()->GetEntries().size(), 1u);
        EXPECT_EQ(view->GetDropList()->GetEntries()[0]->path, path);
        EXPECT_EQ(view->GetDropList()->GetEntries()[0]->length, 0) << c.name;
        // The toolkit is told the drop was not handled.
        EXPECT_FALSE(view->onDrop(&drop, CPoint(40, 40)));
        EXPECT_EQ(view->GetDropList(), nullptr);
        CVelmoraWavetable* now = view->GetWavetable();
        if (c.becomesWavetable)
        {
            ASSERT_NE(now, table) << c.name;
            ASSERT_NE(now, nullptr);
            EXPECT_TRUE(now->IsStoredInLibrary());
            EXPECT_EQ(now->GetFrameCount(), 2);
        }
        else
            EXPECT_EQ(now, table) << c.name;
    }
    // Two files, a text or a file of another kind are refused while dragged.
    CDropSource two;
    two.add("/a.wav", IDataPackage::kFilePath);
    two.add("/b.wav", IDataPackage::kFilePath);
    view->onDragEnter(&two, CPoint(40, 40));
    EXPECT_TRUE(view->GetDraggedFile().empty());
    EXPECT_EQ(view->GetDropList(), nullptr);
    // A drag that leaves lets its list go.
    CDropSource left;
    left.add(write("left.wav", 4096).c_str(), IDataPackage::kFilePath);
    view->onDragEnter(&left, CPoint(40, 40));
    EXPECT_NE(view->GetDropList(), nullptr);
    view->onDragLeave(&left, CPoint(40, 40));
    EXPECT_EQ(view->GetDropList(), nullptr);
    CDropSource text;
    text.add("/a.vlwt", IDataPackage::kFilePath);
    view->onDragEnter(&text, CPoint(40, 40));
    EXPECT_TRUE(view->GetDraggedFile().empty());
}

TEST_F(WavetableChooserTest, GoldenStacks)
{
    Set(osc, osc->GetParameter(26)->GetId(), 0.6f);
    for (double scale : {1.0, 2.0})
    {
        Use(table);
        SOffscreenFrame f(CRect(0, 0, 256, 96), scale);
        f.frame->setBackgroundColor(drawtest::kBackground);
        CWavetableDropdown* view = Build(f.frame, scale > 1);
        ASSERT_NE(view, nullptr);
        f.platform->render(true);
        drawtest::ExpectMatchesGolden(f.platform->getBitmap(), scale > 1 ? "wavetable_chooser@2x" : "wavetable_chooser");
        f.frame->close();
        f.frame = nullptr;
    }
}

// Damaged WAV files dropped on the chooser: never a crash; the wavetable stays or becomes a
// library one.
TEST_F(WavetableChooserTest, MutatedWaveFilesDroppedNeverCrash)
{
    CWavetableDropdown* view = Build(frame.frame, false);
    ASSERT_NE(view, nullptr);
    Use(table);
    const auto folder = testsupport::FreshTestFolder("wtchooser_mutated");
    const std::string goodPath = (folder / "good.wav").string();
    {
        auto* audio = new CAudioBuffer(3 * 2048, 1, 44100, false);
        for (int k = 0; k < 3 * 2048; ++k)
            audio->GetSamples()[k] = std::sin(float(k) * 0.01f);
        CWaveFile file(audio, 16, 1);
        audio->Release();
        CMyFileStream stream(goodPath.c_str(), kFileModeWrite);
        file.Write(&stream, false, false);
    }
    const std::vector<char> good = editorstest::ReadBytes(goodPath);
    std::mt19937 random(17);
    for (int round = 0; round < 90; ++round)
    {
        Use(table);
        const auto path = editorstest::WriteMutated(folder, "m" + std::to_string(round) + ".wav",
                                                    editorstest::Mutated(good, round, random));
        CDropSource drop;
        drop.add(path.string().c_str(), IDataPackage::kFilePath);
        view->onDragEnter(&drop, CPoint(40, 40));
        view->onDrop(&drop, CPoint(40, 40));
        CVelmoraWavetable* now = view->GetWavetable();
        ASSERT_NE(now, nullptr);
        if (now != table)
        {
            ASSERT_TRUE(now->IsStoredInLibrary()) << round;
        }
    }
}
