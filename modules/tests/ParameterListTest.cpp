// Every node class of every metadata generation registers the same parameter list it always did:
// position, id, name, class, type, flags, default and value, value count, range and scale, and the
// vintage and port settings. Presets store parameters by position, so a change here changes stored
// bytes; the expected lists were written by the registration code before it moved to tables. A
// change that means to alter a list replaces data/ParameterLists.txt with the list the failing
// test writes into its own folder.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>

#include "modules/tests/LegacyPresetFiles.h"
#include "presettree/ChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterValueList.h"
#include "testsupport/TestFolders.h"

namespace
{
std::string ClassName(const CParameter* p)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(*p).name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? name.get() : typeid(*p).name();
}

std::string Float(float x)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(x));
    return text;
}

void DumpParameter(CChunkInstance* node, int i, std::ostringstream& out)
{
    CParameter* p = node->GetParameter(i);
    out << "  " << i;
    if (!p)
    {
        out << " <none>\n";
        return;
    }
    const SParameterDefinition* d = p->GetDefinition();
    // Dynamic lists (skins, scales, sources) follow the installed files, not the node.
    const bool dynamic = d && d->valueList && d->valueList->IsDynamic();
    // Flags: automatable, persistent, keyed under its id, global, stored in the dictionary,
    // not persisted by its definition, owned by another node.
    std::string flags;
    flags += p->IsAutomatable() ? "A" : "";
    flags += p->IsPersistent() ? "P" : "";
    flags += node->FindParameter(p->GetId()) == p ? "K" : "";
    flags += d && d->global ? "G" : "";
    flags += d && d->storeInDictionary ? "D" : "";
    flags += d && !d->persist ? "N" : "";
    flags += p->GetOwner() == node ? "" : "F";
    out << " " << p->GetId() << " \"" << p->GetName() << "\" " << ClassName(p) << " t" << p->GetType() << " ["
        << flags << "] default=" << p->GetDefaultValue();
    if (p->GetValue() != p->GetDefaultValue() || p->GetPendingValue() != p->GetValue())
        out << " value=" << p->GetValue() << "/" << p->GetPendingValue();
    out << " values=" << (dynamic ? std::string("dynamic") : std::to_string(p->GetValueCount()));
    if (p->GetIndex() != i)
        out << " index=" << p->GetIndex();
    if (d)
    {
        out << " range=" << Float(d->range) << " scale=" << Float(d->scale);
        if (d->displayType != 0)
            out << " display=" << d->displayType;
        if (d->position != i)
            out << " position=" << d->position;
        if (d->defaultText[0])
            out << " defaultText=\"" << d->defaultText << "\"";
    }
    if (CParameter* related = p->GetRelatedParameter())
        out << " related=" << related->GetId() << "@" << related->GetIndex();
    if (auto* v = dynamic_cast<CVintageParameter*>(p))
        out << " vintage=" << v->GetFirstVersion() << "," << Float(v->GetAmount());
    if (auto* port = dynamic_cast<CModulePortParameter*>(p))
        out << " port=" << port->GetKind() << "," << port->GetPortIndex() << " \"" << port->GetDisplayName()
            << "\" module=" << (port->GetModule() != nullptr);
    out << "\n";
}

// The node's parameters, then those of the children it owns, depth first.
void DumpNode(CChunkInstance* node, const std::string& path, std::ostringstream& out)
{
    if (!node)
        return;
    const std::string here = path + "/" + node->GetKey();
    out << here << " " << GetChunkTypeName(node->GetChunkType()) << " registered=" << node->GetRegisteredParameters()
        << " count=" << node->GetParameterCount() << "\n";
    for (int i = 0; i < node->GetParameterCount(); ++i)
        DumpParameter(node, i, out);
    for (int i = 0; i < node->GetChildCount(); ++i)
    {
        CChunkInstance* child = node->GetChild(i);
        if (child && child->GetParent() == node)
            DumpNode(child, here, out);
    }
}

std::string ExpectedPath() { return std::string(VELMORA_TEST_DATA_DIR) + "/ParameterLists.txt"; }

class ParameterListTest : public legacytest::ImportTest
{
};
}  // namespace

TEST_F(ParameterListTest, EveryNodeRegistersTheListItAlwaysHad)
{
    std::ostringstream out;
    // Each description of each generation, built by the class the factory makes for it.
    for (const char* setName : {"Velmora3", "Velmora", "VelmoraOne"})
    {
        CParameterMetadata* set = GetParameterMetadata(setName);
        ASSERT_NE(nullptr, set) << setName;
        for (int i = 0; i < set->GetNumberOfChunks(); ++i)
        {
            CParameterChunk* d = set->GetChunk(i);
            CChunkInstance* node = d->CreateInstance(nullptr, "k", d->GetName(), nullptr, 0, 0, nullptr);
            if (!node)
                continue;
            DumpNode(node, std::string(setName) + ":" + d->GetName(), out);
            node->Release();
        }
    }
    // The trees a preset and the earlier generations' importers build, with their own node classes.
    DumpNode(root, "tree", out);
    DumpNode(root->GetFirstGenerationImporter(), "first", out);
    DumpNode(root->GetSecondGenerationImporter(), "second", out);

    const std::string actual = out.str();
    std::ifstream file(ExpectedPath(), std::ios::binary);
    std::stringstream expected;
    expected << file.rdbuf();
    if (actual == expected.str())
        return;
    // Name the first line that differs and leave the whole list in the test's own folder.
    std::istringstream a(actual), e(expected.str());
    std::string la, le;
    int line = 1;
    while (std::getline(a, la) && std::getline(e, le) && la == le)
        ++line;
    const std::filesystem::path written = testsupport::FreshTestFolder("actual") / "ParameterLists.txt";
    std::ofstream(written, std::ios::binary) << actual;
    ADD_FAILURE() << "parameter lists differ from " << ExpectedPath() << " at line " << line << "\n  expected: " << le
                  << "\n  actual:   " << la << "\nwhole list written to " << written;
}
