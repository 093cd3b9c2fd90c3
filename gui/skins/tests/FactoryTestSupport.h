// The view factory's tests: a preset tree with its editors, a small skin written per test, and
// recording builders that keep every record handed to them.
#pragma once
#include "gui/framework/tests/ContainerTestSupport.h"
#include "gui/skins/ElementCreators.h"
#include "gui/skins/RecordSpecs.h"
#include "gui/skins/tests/SkinTestSupport.h"

#include <map>

namespace skintest
{
// A view a recording builder makes: the record's rectangle.
class CRecordedView : public CView
{
public:
    explicit CRecordedView(const CRect& r) : CView(r) {}
};

// Registers a recording builder for every element name of the factory while it lives.
class CRecordingBuilders
{
public:
    CRecordingBuilders()
    {
        for (const auto& spec : skincreators::GetRecordSpecs())
        {
            names.push_back(spec.element);
            RegisterElementBuilder(spec.element, SElementBuilder {[this](const SElementRecord& r) -> CView* {
                                                                      records.push_back(r);
                                                                      auto* view = new CRecordedView(r.rect);
                                                                      if (!r.id.empty() && r.editor)
                                                                          r.editor->RegisterView(r.id.c_str(), view);
                                                                      return view;
                                                                  },
                                                                  nullptr});
        }
    }
    ~CRecordingBuilders()
    {
        for (const char* name : names)
            UnregisterElementBuilder(name);
    }
    const SElementRecord* Find(const std::string& element) const
    {
        for (const auto& r : records)
            if (r.element == element)
                return &r;
        return nullptr;
    }
    std::vector<SElementRecord> records;
    std::vector<const char*> names;
};

// A tree with editors, a skin of the test's own and the Master's first layer path.
class FactoryTest : public containertest::EditorTreeTest
{
protected:
    void SetUp() override
    {
        containertest::EditorTreeTest::SetUp();
        char path[64] = {};
        Layer(0)->GetKeyPath(path, root, 32, '.', 0);
        layerPath = path;
        if (CChunkInstance* rack = Layer(0)->GetEffectRack())
        {
            char rack_path[64] = {};
            rack->GetKeyPath(rack_path, root, 32, '.', 0);
            rackPath = rack_path;
            rack->GetKeyPath(rack_path, Layer(0), 32, '.', 0);
            rackInLayerPath = rack_path;
        }
    }
    void TearDown() override
    {
        loaded.reset();
        containertest::EditorTreeTest::TearDown();
    }
    // Writes and loads a skin whose templates are given; "$L" stands for the first layer's path.
    CSkin* LoadSkin(const std::string& interfaces, int percent = 100, const std::string& sections = "")
    {
        std::string text = interfaces;
        for (size_t at = text.find("$L"); at != std::string::npos; at = text.find("$L"))
            text.replace(at, 2, layerPath);
        for (size_t at = text.find("$R"); at != std::string::npos; at = text.find("$R"))
            text.replace(at, 2, rackPath);
        for (size_t at = text.find("$r"); at != std::string::npos; at = text.find("$r"))
            text.replace(at, 2, rackInLayerPath);
        folder = std::make_unique<STestSkin>("factory", "Factory", "<Interfaces>" + text + "</Interfaces>" + sections);
        loaded = std::make_unique<SLoadedSkin>(folder->folder, percent);
        return loaded->skin;
    }
    CViewTemplateImpl* Template(const char* name) const
    {
        CSkinLayout* layout = loaded->skin->GetCurrentInterface();
        CViewTemplateImpl* t = layout->FindTemplate(name);
        return t ? t : layout->FindDialog(name);
    }
    // Builds a template's element for the Master in a frame of its own; one reference for the caller.
    CView* Build(const char* name, CFrame* frame, CChunkInstance* node = nullptr)
    {
        CViewTemplateImpl* t = Template(name);
        EXPECT_NE(t, nullptr) << name;
        if (!t)
            return nullptr;
        return t->InstantiateElement(frame, nullptr, editor.get(), node ? node : root, preset.get(), false,
                                     t->GetElement());
    }

    std::string layerPath;
    std::string rackPath;
    std::string rackInLayerPath;
    std::unique_ptr<STestSkin> folder;
    std::unique_ptr<SLoadedSkin> loaded;
};
}  // namespace skintest
