/*
 * Links a node's import to the importer that records its renames. The root's importer comes from a
 * registered creator, and the two searches find a recorder above a legacy node by dynamic_cast.
 * Finding none is allowed for: values are still carried over and only the recording is dropped.
 */
#include "presettree/EarlierGenerationImport.h"

#include "foundation/RegistrationHooks.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/Parameter.h"

#include <atomic>

namespace
{
std::atomic<SecondGenerationImporterCreator> g_secondGenerationCreator{nullptr};
}

void SetSecondGenerationImporterCreator(SecondGenerationImporterCreator creator)
{
    g_secondGenerationCreator.store(creator);
    NoteRegistrationHook(kHookSecondGenerationImporter, creator != nullptr);
}

CChunkInstance* CreateSecondGenerationImporterNode(CChunkInstance* root)
{
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // stores a new one.
    SecondGenerationImporterCreator create = g_secondGenerationCreator.load();
    return create ? create(root) : nullptr;
}

IParameterRenameRecord* FindFirstGenerationImporter(CChunkInstance* legacy)
{
    CChunkInstance* parent = legacy ? legacy->GetParent() : nullptr;
    return dynamic_cast<IParameterRenameRecord*>(parent);
}

IParameterRenameRecord* FindSecondGenerationImporter(CChunkInstance* legacy)
{
    // Starts at the parent, so the legacy node itself is never taken as its own importer.
    for (CChunkInstance* node = legacy ? legacy->GetParent() : nullptr; node; node = node->GetParent())
        if (auto* importer = dynamic_cast<IParameterRenameRecord*>(node))
            return importer;
    return nullptr;
}

void RecordParameterRenames(IParameterRenameRecord* importer, CChunkInstance* legacy, CChunkInstance* current,
                            std::initializer_list<const char*> keys)
{
    if (!legacy || !current)
        return;
    for (const char* key : keys)
    {
        CParameter* from = legacy->FindParameter(key);
        CParameter* to = current->FindParameter(key);
        // A key missing on either side is skipped without ending the loop.
        if (!from || !to)
            continue;
        // The value moves with the path; the importer redirects routings and automation.
        to->SetPendingValue(from->GetPendingValue());
        if (importer)
            importer->AddParameterRename(from, to);
    }
}
