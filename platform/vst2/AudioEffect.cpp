/*
 * Bridges the plain C record a VST 2 host holds and the virtual methods of a C++ effect. The
 * constructor fills the record with free entry functions and stores the object pointer in it; each
 * entry recovers that pointer and forwards the call. Host opcodes go first to
 * AudioEffectX::dispatcher, which passes what it does not handle down to AudioEffect::dispatcher.
 * Calls the other way run through CallHost, which hands the host the same record. The editor
 * pointer and its flag in the record are shared state that decides whether editor opcodes are
 * answered, and effClose ends the object's life.
 */
#include "platform/vst2/AudioEffect.h"

#include <cstring>

namespace
{
// The cast is exact because the constructor stored an AudioEffect pointer in object. Storing a
// pointer of another type there would make the cast back from void* invalid. A null record or a
// null object gives null, which each entry below checks for.
AudioEffect* EffectOf(AEffect* e)
{
    return e ? static_cast<AudioEffect*>(e->object) : nullptr;
}

// The call is virtual, so an AudioEffectX gets its own switch first. Without an effect the answer
// is 0, the same as for an unknown opcode.
VstIntPtr DispatchEntry(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    AudioEffect* effect = EffectOf(e);
    if (!effect)
        return 0;
    // effClose deletes the effect inside; nothing of it may be touched after the call.
    return effect->dispatcher(opcode, index, value, ptr, opt);
}

// Without an effect nothing is rendered and the output buffers keep what they held.
void ProcessReplacingEntry(AEffect* e, float** inputs, float** outputs, VstInt32 frames)
{
    if (AudioEffect* effect = EffectOf(e))
        effect->processReplacing(inputs, outputs, frames);
}

// Old hosts that call the accumulating process get the replacing render: the outputs are
// overwritten, which is what a synthesizer alone on its track sounds like.
void ProcessEntry(AEffect* e, float** inputs, float** outputs, VstInt32 frames)
{
    ProcessReplacingEntry(e, inputs, outputs, frames);
}

// Goes straight to setParameter and not to setParameterAutomated, so a change that comes from the
// host is not reported back to it.
void SetParameterEntry(AEffect* e, VstInt32 index, float value)
{
    if (AudioEffect* effect = EffectOf(e))
        effect->setParameter(index, value);
}

float GetParameterEntry(AEffect* e, VstInt32 index)
{
    AudioEffect* effect = EffectOf(e);
    return effect ? effect->getParameter(index) : 0.0f;
}
}  // namespace

// ---------------------------------------------------------------------------------------------

AEffEditor::AEffEditor(AudioEffect* effect) : effect(effect)
{
    // The parameter hides the member of the same name here; both hold the same pointer. An editor
    // built without an effect stays unregistered.
    if (effect)
        effect->setEditor(this);
}

// Reads the effect, so an editor that has one must be destroyed while that effect is still alive.
// The comparison keeps an older editor from unregistering a newer one that has taken its place.
AEffEditor::~AEffEditor()
{
    if (effect && effect->getEditor() == this)
        effect->setEditor(nullptr);
}

// ---------------------------------------------------------------------------------------------

AudioEffect::AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : audioMaster(audioMaster), numPrograms(numPrograms), numParams(numParams)
{
    // Must come before the assignments below, which it would otherwise erase. It also leaves flags
    // at 0, so the host sees no capability until setEditor, canProcessReplacing and the like set
    // their bits.
    std::memset(&cEffect, 0, sizeof(cEffect));
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = DispatchEntry;
    cEffect.process = ProcessEntry;
    cEffect.setParameter = SetParameterEntry;
    cEffect.getParameter = GetParameterEntry;
    cEffect.processReplacing = ProcessReplacingEntry;
    // No 64-bit render is offered, which agrees with the default setProcessPrecision accepting
    // 32-bit only.
    cEffect.processDoubleReplacing = nullptr;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    // One input and two outputs are defaults; a derived constructor changes them with setNumInputs
    // and setNumOutputs.
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.0f;
    cEffect.object = this;
    // A default identity that stands until the plug-in calls setUniqueID.
    cEffect.uniqueID = VstMakeFourCC('N', 'o', 'E', 'f');
    cEffect.version = 1;
}

AudioEffect::~AudioEffect()
{
    // The record may outlive us in a careless host's hands: it then leads nowhere.
    cEffect.object = nullptr;
}

// Neither the previous editor nor the new one is deleted here; ownership stays with the code that
// created them.
void AudioEffect::setEditor(AEffEditor* newEditor)
{
    editor = newEditor;
    SetFlag(effFlagsHasEditor, newEditor != nullptr);
}

// The record's address tells the host which instance is calling. Without a callback the answer is
// 0, so the callers need no check of their own.
VstIntPtr AudioEffect::CallHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return audioMaster ? audioMaster(&cEffect, opcode, index, value, ptr, opt) : 0;
}

// The effect takes the value before the host hears of it, so a host that reads the parameter back
// during the callback finds the new one. The value travels in opt, the index in index.
void AudioEffect::setParameterAutomated(VstInt32 index, float value)
{
    setParameter(index, value);
    CallHost(audioMasterAutomate, index, 0, nullptr, value);
}

VstInt32 AudioEffect::getMasterVersion()
{
    const VstIntPtr version = CallHost(audioMasterVersion);
    // A 0, whether from the host or from a missing callback, is reported as version 1, so callers
    // of this method never see 0.
    return version ? static_cast<VstInt32>(version) : 1;
}

// Opens a gesture on one parameter; endEdit with the same index closes it, with the
// setParameterAutomated calls in between.
bool AudioEffect::beginEdit(VstInt32 index)
{
    return CallHost(audioMasterBeginEdit, index) != 0;
}

bool AudioEffect::endEdit(VstInt32 index)
{
    return CallHost(audioMasterEndEdit, index) != 0;
}

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // Editor opcodes reach the editor only when the host was told there is one.
    const bool reportedEditor = editor && (cEffect.flags & effFlagsHasEditor);
    switch (opcode)
    {
    case effOpen:
        open();
        return 0;
    // close() runs while the object is still whole, then the virtual destructor takes it down. The
    // effect must therefore have been created with new and have no other owner, and nothing after
    // the delete may read a member.
    case effClose:
        close();
        delete this;
        return 1;
    case effSetProgram:
        // The range is tested on the full-width value before it is narrowed. With 3 programs 0 to
        // 2 pass; on a 64-bit host 0x100000001 is refused, whereas narrowing first would have
        // turned it into 1.
        if (value >= 0 && value < numPrograms)
            setProgram(static_cast<VstInt32>(value));
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        if (ptr)
            setProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetProgramName:
        if (ptr)
            getProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetParamLabel:
        if (ptr)
            getParameterLabel(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamDisplay:
        if (ptr)
            getParameterDisplay(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamName:
        if (ptr)
            getParameterName(index, static_cast<char*>(ptr));
        return 0;
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(static_cast<VstInt32>(value));
        return 0;
    case effMainsChanged:
        if (value)
            resume();
        else
            suspend();
        return 0;
    case effEditGetRect:
        // The host's pointer is cleared before the editor is asked, so a refusal or a missing
        // editor leaves null there and not a stale rectangle.
        if (!ptr)
            return 0;
        *static_cast<ERect**>(ptr) = nullptr;
        return reportedEditor && editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
        return reportedEditor && editor->open(ptr) ? 1 : 0;
    case effEditClose:
        if (reportedEditor)
            editor->close();
        return 0;
    case effEditIdle:
        if (reportedEditor)
            editor->idle();
        return 0;
    case effEditKeyDown:
    case effEditKeyUp:
    {
        if (!reportedEditor)
            return 0;
        // The character comes in index, the virtual key in value, the modifiers in opt.
        const VstInt32 virtualKey = static_cast<VstInt32>(value);
        const VstInt32 modifiers = static_cast<VstInt32>(opt);
        const bool used = opcode == effEditKeyDown ? editor->onKeyDown(index, virtualKey, modifiers)
                                                   : editor->onKeyUp(index, virtualKey, modifiers);
        return used ? 1 : 0;
    }
    case effGetChunk:
        // A nonzero index asks for one program, 0 for the whole bank. The effect writes the data's
        // address through ptr and returns the byte count; the host reads the bytes after the call,
        // so they must stay valid beyond it.
        return ptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
        return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------

AudioEffectX::AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : AudioEffect(audioMaster, numPrograms, numParams)
{
}

// Opcodes not listed here must reach the base class, or opening, closing, programs, chunks and the
// editor would stop working. An override in a plug-in has to fall through in the same way.
VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    switch (opcode)
    {
    case effProcessEvents:
        return ptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
    case effCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter:
        // Parsed as (ptr && call) ? 1 : 0, so a null ptr gives 0 and the method is not called. The
        // text queries below rely on the same rule.
        return ptr && string2parameter(index, static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProgramNameIndexed:
        // The arguments change places: value becomes the first one and index the second.
        return ptr && getProgramNameIndexed(static_cast<VstInt32>(value), index, static_cast<char*>(ptr)) ? 1 : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effSetBypass:
        return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
        return ptr && getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorString:
        return ptr && getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProductString:
        return ptr && getProductString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effVendorSpecific:
        return vendorSpecific(index, value, ptr, opt);
    case effCanDo:
        return ptr ? canDo(static_cast<char*>(ptr)) : 0;
    case effGetTailSize:
        return getGetTailSize();
    case effGetParameterProperties:
        // Answers that no properties are available and leaves the host's record at ptr untouched.
        return 0;
    case effGetVstVersion:
        return getVstVersion();
    case effBeginSetProgram:
        return beginSetProgram() ? 1 : 0;
    case effEndSetProgram:
        return endSetProgram() ? 1 : 0;
    case effStartProcess:
        return startProcess();
    case effStopProcess:
        return stopProcess();
    case effSetProcessPrecision:
        return setProcessPrecision(static_cast<VstInt32>(value)) ? 1 : 0;
    case effGetNumMidiInputChannels:
        return getNumMidiInputChannels();
    case effGetNumMidiOutputChannels:
        return getNumMidiOutputChannels();
    default:
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

VstTimeInfo* AudioEffectX::getTimeInfo(VstInt32 filter)
{
    // The host returns an address as an integer, which VstIntPtr is wide enough to hold. The
    // result is null when there is no callback or the host answers 0, so callers must check it;
    // the record belongs to the host.
    return reinterpret_cast<VstTimeInfo*>(CallHost(audioMasterGetTime, 0, filter));
}

VstInt32 AudioEffectX::getCurrentProcessLevel()
{
    return static_cast<VstInt32>(CallHost(audioMasterGetCurrentProcessLevel));
}

bool AudioEffectX::sendVstEventsToHost(VstEvents* events)
{
    // Only an answer of exactly 1 counts as success, unlike the neighbouring calls, which accept
    // any nonzero value.
    return CallHost(audioMasterProcessEvents, 0, 0, events) == 1;
}

bool AudioEffectX::sizeWindow(VstInt32 width, VstInt32 height)
{
    return CallHost(audioMasterSizeWindow, width, height) != 0;
}

bool AudioEffectX::updateDisplay()
{
    return CallHost(audioMasterUpdateDisplay) != 0;
}

bool AudioEffectX::getHostProductString(char* text)
{
    return CallHost(audioMasterGetProductString, 0, 0, text) != 0;
}

VstInt32 AudioEffectX::canHostDo(char* text)
{
    // Kept as a number because the answer has three cases: positive for yes, 0 for unknown and
    // negative for no.
    return static_cast<VstInt32>(CallHost(audioMasterCanDo, 0, 0, text));
}

void AudioEffectX::wantEvents(VstInt32 filter)
{
    CallHost(audioMasterWantMidi, 0, filter);
}
