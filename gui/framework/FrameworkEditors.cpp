// The editor classes of the framework itself, entered once into the editor factory. A creator a
// higher library entered first for the same chunk type stays.
#include <mutex>

#include "gui/framework/BaseEditor.h"
#include "gui/framework/ChunkEditors.h"
#include "gui/framework/TaskDialogEditor.h"
#include "presettree/ChunkTypes.h"

namespace
{
template <class T>
CBaseEditor* Make(CBaseEditor* parent, CChunkInstance* node)
{
    return new T(parent, node);
}

void EnterOnce(int chunkType, EditorCreator creator)
{
    if (!GetEditorCreator(chunkType))
        SetEditorCreator(chunkType, creator);
}
}  // namespace

void RegisterFrameworkEditors()
{
    static std::once_flag once;
    std::call_once(once, [] {
        EnterOnce(CT_ADSR_ENVELOPE, Make<CADSREnvelopeEditor>);
        EnterOnce(CT_LFO, Make<CLFOEditor>);
        EnterOnce(CT_FILTER, Make<CFilterEditor>);
        EnterOnce(CT_ARPEGGIATOR, Make<CArpeggiatorEditor>);
        EnterOnce(CT_LAYER, Make<CLayerEditor>);
        EnterOnce(CT_SEQUENCER, Make<CSequencerEditor>);
        EnterOnce(CT_ABOUT_DIALOG, Make<CAboutDialogEditor>);
        EnterOnce(CT_TASK_DIALOG, Make<CTaskDialogEditor>);
    });
}
