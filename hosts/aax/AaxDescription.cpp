/*
 * Describes one stereo instrument to an AAX host. GetEffectDescriptions fills a descriptor with
 * names, category, MIDI and transport nodes, attaches the functions that create the parameters and
 * the editor, and hands it to the collection. Results pass through Combine, so later steps still
 * run after a failure and the caller receives the first error. The package's names and version are
 * set last, whether or not the effect was added.
 */
#include "hosts/aax/AaxIdentity.h"
#include "hosts/aax/AaxModule.h"
#include "hosts/aax/Velmora3AAXEditor.h"
#include "hosts/aax/VelmoraParameters.h"

namespace
{
// Keeps the first failure; later calls still run, as the order of the description says.
void Combine(AAX_Result& result, AAX_Result next)
{
    if (result == AAX_SUCCESS)
        result = next;
}
}  // namespace

AAX_Result GetEffectDescriptions(AAX_ICollection* collection)
{
    // Nothing can be described without a collection or a descriptor, so both cases return at once.
    if (!collection)
        return AAX_ERROR_NULL_OBJECT;
    AAX_IEffectDescriptor* descriptor = collection->NewDescriptor();
    if (!descriptor)
        return AAX_ERROR_NULL_OBJECT;
    AAX_Result result = AAX_SUCCESS;
    Combine(result, descriptor->AddName(kAaxPluginName));
    Combine(result, descriptor->AddName(kAaxPluginShortName));
    Combine(result, descriptor->AddCategory(AAX_ePlugInCategory_SWGenerators));

    AAX_SInstrumentSetupInfo info;
    info.fNeedsGlobalMIDI = true;
    info.fGlobalMIDINodeName = kAaxGlobalMidiNodeName;
    info.fGlobalMIDIEventMask = 3;
    info.fNeedsInputMIDI = true;
    info.fInputMIDINodeName = kAaxInputMidiNodeName;
    info.fInputMIDIChannelMask = 1;
    info.fNumAdditionalInputMIDINodes = 0;
    info.fNeedsTransport = true;
    info.fTransportMIDINodeName = kAaxTransportNodeName;
    info.fNumMeters = 0;
    info.fMeterIDs = nullptr;
    info.fNumAuxOutputStems = 0;
    info.fInputStemFormat = AAX_eStemFormat_Stereo;
    info.fOutputStemFormat = AAX_eStemFormat_Stereo;
    info.fUseHostGeneratedGUI = false;
    info.fCanBypass = true;
    info.fManufacturerID = kAaxManufacturerId;
    info.fProductID = kAaxProductId;
    info.fPluginID = kAaxPluginId;
    // Reads the filled info, so the fields have to be set before this call.
    Combine(result, AAX_CInstrumentParameters::StaticDescribe(descriptor, info));

    // The factories go in as untyped pointers told apart by ID; the compiler cannot notice a
    // swapped pair.
    Combine(result, descriptor->AddProcPtr(reinterpret_cast<void*>(&Velmora_Parameters::Create),
                                           kAAX_ProcPtrID_Create_EffectParameters));
    Combine(result, descriptor->AddProcPtr(reinterpret_cast<void*>(&CVelmora3AAXEditor::Create),
                                           kAAX_ProcPtrID_Create_EffectGUI));
    // A half-described effect is never offered to the host.
    if (result == AAX_SUCCESS)
        result = collection->AddEffect(kAaxEffectIdentifier, descriptor);
    Combine(result, collection->SetManufacturerName(kAaxManufacturerName));
    Combine(result, collection->AddPackageName(kAaxPackageName));
    Combine(result, collection->AddPackageName(kAaxPackageShortName));
    Combine(result, collection->SetPackageVersion(kAaxPackageVersion));
    return result;
}
