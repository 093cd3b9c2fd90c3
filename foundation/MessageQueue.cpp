/*
 * Carries typed messages from several producer threads to one reader through a fixed ring of
 * slots. The Post functions fill a payload, copying texts and taking references where the message
 * has to own them, and Post moves its bytes into a claimed slot. Ownership travels with those
 * bytes: Read passes it to the reader, who ends it with FreeOwnedTexts, and a refused post ends it
 * in Drop. ReserveSlot and PublishSlot split a post in two so that the caller can fill the slot
 * itself.
 */
#include "foundation/MessageQueue.h"

#include "foundation/ReferenceObject.h"
#include "foundation/Text.h"

#include <cstring>
#include <type_traits>

// Each slot carries a sequence number (bounded-queue scheme): a slot is free for ticket t when its
// sequence is t, and ready when it is t + 1. Producers reserve tickets with a compare-and-swap, so
// several producers never write one slot and none ever waits for another; the single consumer
// needs no atomic read-modify-write. A full ring refuses the post instead of overwriting.

namespace
{
// Null stays null, so an absent text remains distinct from an empty one. The copies end in the
// delete[] of FreeText, so StrDup has to return memory from new[].
char* CopyText(const char* text) { return text ? StrDup(text) : nullptr; }

void FreeText(char*& text)
{
    delete[] text;
    text = nullptr;
}

// The payload is raw bytes shared by many structs. Copying it out avoids the alignment and
// aliasing trouble of casting the pointer.
template <typename T> T LoadPayload(const SQueueMessage& message)
{
    static_assert(sizeof(T) <= sizeof(message.payload), "payload fits a slot");
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, message.payload, sizeof(T));
    return value;
}

template <typename T> void StorePayload(SQueueMessage& message, const T& value)
{
    std::memcpy(message.payload, &value, sizeof(T));
}
// Types whose payload holds text pointers. PostType relies on this list, so a new type with texts
// belongs here as well as in FreeOwnedTexts.
bool OwnsTexts(int32_t type)
{
    return type == kMsgDownload || type == kMsgUpload || type == kMsgDelete || type == kMsgJobFinished ||
           type == kMsgCopyFile || type == kMsgPreview;
}
} // namespace

// Slot i starts with sequence i, which makes it free for ticket i. Relaxed stores suffice because
// no other thread can know the object yet.
CMessageQueue::CMessageQueue()
    : m_WriteTicket(0), m_ReadTicket(0), m_DropCount(0), m_Taken{}
{
    for (int i = 0; i < kSlotCount; ++i)
    {
        m_Slots[i].sequence.store(uint64_t(i), std::memory_order_relaxed);
        std::memset(&m_Slots[i].message, 0, sizeof(SQueueMessage));
    }
}

CMessageQueue::~CMessageQueue() { Clear(); }

// Releases what is still waiting, then restarts the tickets at 0. The restart takes many separate
// steps, so no producer or reader may be active and no reserved slot may still be unpublished.
void CMessageQueue::Clear()
{
    while (SQueueMessage* message = Read())
        FreeOwnedTexts(*message);
    m_WriteTicket.store(0, std::memory_order_relaxed);
    m_ReadTicket = 0;
    // The mark has to restart with the tickets; a leftover value of 100 would make Read throw away
    // the next 100 messages.
    m_DiscardBelow.store(0, std::memory_order_relaxed);
    for (int i = 0; i < kSlotCount; ++i)
    {
        m_Slots[i].message.ready = 0;
        m_Slots[i].sequence.store(uint64_t(i), std::memory_order_release);
    }
}

// Interprets the payload by type and releases the texts and references it owns. The cleared
// pointers are stored back, so a second call on the same message does nothing. Types without a
// case own nothing that the queue releases.
void CMessageQueue::FreeOwnedTexts(SQueueMessage& message)
{
    switch (message.type)
    {
    case kMsgDownload:
    {
        auto p = LoadPayload<SDownloadPayload>(message);
        FreeText(p.url);
        FreeText(p.path);
        FreeText(p.token);
        StorePayload(message, p);
        break;
    }
    case kMsgUpload:
    {
        auto p = LoadPayload<SUploadPayload>(message);
        FreeText(p.url);
        FreeText(p.path);
        FreeText(p.token);
        StorePayload(message, p);
        break;
    }
    case kMsgDelete:
    {
        auto p = LoadPayload<SDeletePayload>(message);
        FreeText(p.target);
        FreeText(p.token);
        StorePayload(message, p);
        break;
    }
    case kMsgMidiProgram:
    {
        auto p = LoadPayload<SMidiProgramPayload>(message);
        if (p.holder)
            p.holder->Release();
        p.holder = nullptr;
        StorePayload(message, p);
        break;
    }
    case kMsgVoiceBuild:
    {
        auto p = LoadPayload<SVoiceBuildPayload>(message);
        if (p.holder)
            p.holder->Release();
        p.holder = nullptr;
        StorePayload(message, p);
        break;
    }
    case kMsgJobFinished:
    {
        auto p = LoadPayload<SJobFinishedPayload>(message);
        FreeText(p.text);
        FreeText(p.text2);
        StorePayload(message, p);
        break;
    }
    case kMsgCopyFile:
    {
        auto p = LoadPayload<SCopyFilePayload>(message);
        FreeText(p.source);
        FreeText(p.destination);
        StorePayload(message, p);
        break;
    }
    // The poster supplies the release function along with the object; a null function means the
    // queue has no hold to give back.
    case kMsgWavetableRebuild:
    case kMsgWaveformRebuild:
    {
        auto p = LoadPayload<SObjectPayload>(message);
        if (p.release && p.object)
            p.release(p.object);
        p.release = nullptr;
        StorePayload(message, p);
        break;
    }
    case kMsgPreview:
    {
        auto p = LoadPayload<SPreviewPayload>(message);
        FreeText(p.path);
        // The object first: it may be the instance's own.
        if (p.object)
            p.object->Release();
        if (p.instance)
            p.instance->Release();
        p.object = p.instance = nullptr;
        StorePayload(message, p);
        break;
    }
    default:
        break;
    }
}

// Reserves the next ticket and its slot, or returns null when the ring is full. Slot 5, for
// example, has sequence 5 when free, 6 once published and 5 + kSlotCount after being read, which
// is the next ticket that maps to it. The masking therefore has to equal a modulo by kSlotCount.
CMessageQueue::SSlot* CMessageQueue::Claim(uint64_t& ticket)
{
    // Relaxed order is enough for the ticket counter, since the slot's sequence orders access to
    // the message. A failed compare-and-swap reloads t, so the loop retries with the current
    // ticket.
    uint64_t t = m_WriteTicket.load(std::memory_order_relaxed);
    for (;;)
    {
        SSlot* slot = &m_Slots[t & kSlotMask];
        uint64_t sequence = slot->sequence.load(std::memory_order_acquire);
        if (sequence == t)
        {
            // Free for this ticket: take it unless another producer got there first.
            if (m_WriteTicket.compare_exchange_weak(t, t + 1, std::memory_order_relaxed))
            {
                ticket = t;
                return slot;
            }
        }
        else if (sequence < t)
            return nullptr; // still holds the message of the previous round: full
        else
            t = m_WriteTicket.load(std::memory_order_relaxed); // another producer moved on
    }
}

// The release store pairs with the acquire load in Read, so a reader that sees ticket + 1 also
// sees the type and payload. Everything must be written before this call, and the producer must
// not touch the slot afterwards.
void CMessageQueue::Publish(SSlot* slot, uint64_t ticket)
{
    slot->message.ready = 1;
    slot->sequence.store(ticket + 1, std::memory_order_release);
}

// Rebuilds the refused message in a local so that FreeOwnedTexts can release it by type. Callers
// of the Post functions thus have no copies or references to clean up after a false result.
void CMessageQueue::Drop(int32_t type, const void* payload, size_t size)
{
    SQueueMessage dropped{};
    dropped.type = type;
    std::memcpy(dropped.payload, payload, size);
    FreeOwnedTexts(dropped);
    m_DropCount.fetch_add(1, std::memory_order_relaxed);
}

// Takes over whatever the payload owns, whether or not the post succeeds.
template <typename T> bool CMessageQueue::Post(int32_t type, const T& payload)
{
    static_assert(sizeof(T) <= sizeof(SQueueMessage::payload), "payload fits a slot");
    uint64_t ticket = 0;
    SSlot* slot = Claim(ticket);
    if (!slot)
    {
        Drop(type, &payload, sizeof(T));
        return false;
    }
    slot->message.type = type;
    std::memcpy(slot->message.payload, &payload, sizeof(T));
    Publish(slot, ticket);
    return true;
}

// Only sets a mark, because the slots belong to the reader; Read then frees the messages with
// lower tickets. With the read ticket at 9 and the write ticket at 12, messages 9 to 11 are
// dropped and 12 is delivered. Tickets reserved but not yet published are covered too.
void CMessageQueue::DiscardWaiting()
{
    const uint64_t upTo = m_WriteTicket.load(std::memory_order_acquire);
    // The loop can only raise the mark, so a concurrent call that saw a later ticket is not
    // undone.
    uint64_t below = m_DiscardBelow.load(std::memory_order_relaxed);
    while (below < upTo &&
           !m_DiscardBelow.compare_exchange_weak(below, upTo, std::memory_order_release, std::memory_order_relaxed))
    {
    }
}

// For the single consumer thread only. The result points into m_Taken and lasts until the next
// Read, which overwrites it without freeing, so owned contents must be released or taken over
// first. Null means the next ticket is not published yet, even if later ones are, which keeps
// messages in ticket order.
SQueueMessage* CMessageQueue::Read()
{
    for (;;)
    {
        SSlot* slot = &m_Slots[m_ReadTicket & kSlotMask];
        if (slot->sequence.load(std::memory_order_acquire) != m_ReadTicket + 1)
            return nullptr;
        // The copy and the cleared flag must come before the sequence store: from then on a
        // producer may overwrite the slot.
        m_Taken = slot->message;
        slot->message.ready = 0;
        slot->sequence.store(m_ReadTicket + kSlotCount, std::memory_order_release);
        // Compared before the increment, because the mark excludes its own ticket: a mark of 12
        // discards 11 but not 12.
        const bool discarded = m_ReadTicket < m_DiscardBelow.load(std::memory_order_acquire);
        ++m_ReadTicket;
        if (discarded)
        {
            FreeOwnedTexts(m_Taken);
            continue;
        }
        m_Taken.ready = 1;
        return &m_Taken;
    }
}

// Returns the slot index, or -1 when the ring is full. Each successful reservation must be
// followed by PublishSlot, because Read cannot pass an unpublished slot and everything behind it
// would wait.
int CMessageQueue::ReserveSlot()
{
    uint64_t ticket = 0;
    if (!Claim(ticket))
    {
        m_DropCount.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    return int(ticket & kSlotMask);
}

// Takes an index that ReserveSlot returned, once per reservation. A -1 must be caught by the
// caller, since the mask would turn it into the last slot.
void CMessageQueue::PublishSlot(int index)
{
    // The slot's sequence still names the ticket that reserved it.
    SSlot* slot = &m_Slots[index & kSlotMask];
    Publish(slot, slot->sequence.load(std::memory_order_relaxed));
}

bool CMessageQueue::PostType(int32_t type)
{
    uint64_t ticket = 0;
    SSlot* slot = Claim(ticket);
    if (!slot)
    {
        // Counted directly instead of through Drop, as there is no payload to release.
        m_DropCount.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    slot->message.type = type;
    // The old payload stays, except where the type would own texts it never copied.
    if (OwnsTexts(type))
        std::memset(slot->message.payload, 0, sizeof(slot->message.payload));
    Publish(slot, ticket);
    return true;
}

// The key path is stored inside the payload, so nothing needs freeing. The type must be one
// without owned pointers, or FreeOwnedTexts would take the path's characters for addresses. A null
// path leaves the zeroed, empty one.
bool CMessageQueue::PostParameterChange(const char* keyPath, float value, int32_t type)
{
    SParameterChangePayload p{};
    if (keyPath)
        StrCopy(p.keyPath, keyPath, int(sizeof(p.keyPath)) - 1);
    p.value = value;
    return Post(type, p);
}

bool CMessageQueue::PostMidiEvent(const SMidiEventPayload& event) { return Post(kMsgMidiEvent, event); }

bool CMessageQueue::PostMidiProgram(void* instance, int16_t bank, int16_t program,
                                    CReferenceObject* holder)
{
    SMidiProgramPayload p{};
    p.instance = instance;
    p.bank = bank;
    p.program = program;
    p.holder = holder;
    // The reference is taken before posting, because the reader may release it as soon as the
    // message is published. The instance itself is carried as a bare pointer without a count.
    if (holder)
        holder->AddRef();
    return Post(kMsgMidiProgram, p);
}

// The three texts are copied, so the caller's buffers may go away at once. Client and argument are
// passed as they are and must stay valid until the message is handled. A refused post frees the
// copies without calling the callback, so the false result is the only sign of it.
bool CMessageQueue::PostDownload(void* client, const char* url, const char* path,
                                 const char* token, PFNJobCompletion callback, void* argument,
                                 int32_t value)
{
    SDownloadPayload p{};
    p.client = client;
    p.url = CopyText(url);
    p.path = CopyText(path);
    p.token = CopyText(token);
    p.callback = callback;
    p.argument = argument;
    p.value = value;
    return Post(kMsgDownload, p);
}

bool CMessageQueue::PostUpload(void* client, const char* url, const char* path,
                               const char* token, int64_t size, PFNJobCompletion callback,
                               void* argument)
{
    SUploadPayload p{};
    p.client = client;
    p.url = CopyText(url);
    p.path = CopyText(path);
    p.token = CopyText(token);
    p.size = size;
    p.callback = callback;
    p.argument = argument;
    return Post(kMsgUpload, p);
}

// Target and token are copied; client and argument follow the same lifetime rule as in
// PostDownload.
bool CMessageQueue::PostDelete(void* client, const char* target, const char* token,
                               PFNJobCompletion callback, void* argument)
{
    SDeletePayload p{};
    p.client = client;
    p.target = CopyText(target);
    p.token = CopyText(token);
    p.callback = callback;
    p.argument = argument;
    return Post(kMsgDelete, p);
}

// The shorter overloads fill in a null second text and an extra of 0, so the last one does all the
// copying.
bool CMessageQueue::PostJobFinished(const char* text, int32_t result, int32_t operation)
{
    return PostJobFinished(text, nullptr, result, operation, 0);
}

bool CMessageQueue::PostJobFinished(const char* text, const char* text2, int32_t result,
                                    int32_t operation)
{
    return PostJobFinished(text, text2, result, operation, 0);
}

bool CMessageQueue::PostJobFinished(const char* text, const char* text2, int32_t result,
                                    int32_t operation, int32_t extra)
{
    SJobFinishedPayload p{};
    p.text = CopyText(text);
    p.text2 = CopyText(text2);
    p.result = result;
    p.operation = operation;
    p.extra = extra;
    return Post(kMsgJobFinished, p);
}

// Takes no reference itself: the caller must already have the hold that release gives back. A
// refused post calls release as well, so the caller must not do so again.
bool CMessageQueue::PostWavetableRebuild(void* wavetable, PFNReleaseHold release)
{
    return Post(kMsgWavetableRebuild, SObjectPayload{wavetable, release});
}

bool CMessageQueue::PostWaveformRebuild(void* waveform, PFNReleaseHold release)
{
    return Post(kMsgWaveformRebuild, SObjectPayload{waveform, release});
}

// Posted without a release function and with a type FreeOwnedTexts does not handle, so the list
// stays the caller's and must outlive the message.
bool CMessageQueue::PostSaveSearchDatabase(CSearchPathList* list)
{
    return Post(kMsgSaveSearchDatabase, SObjectPayload{list, nullptr});
}

bool CMessageQueue::PostCopyFile(const char* source, const char* destination)
{
    SCopyFilePayload p{};
    p.source = CopyText(source);
    p.destination = CopyText(destination);
    return Post(kMsgCopyFile, p);
}

// Shares its message type with PostPreviewObject. Here the path is set and the object stays null;
// there it is the reverse, which lets the reader tell them apart.
bool CMessageQueue::PostPreviewFile(CReferenceObject* instance, const char* path)
{
    SPreviewPayload p{};
    p.instance = instance;
    if (instance)
        instance->AddRef();
    p.path = CopyText(path);
    return Post(kMsgPreview, p);
}

bool CMessageQueue::PostPreviewObject(CReferenceObject* instance, CReferenceObject* object)
{
    SPreviewPayload p{};
    p.instance = instance;
    p.object = object;
    if (instance)
        instance->AddRef();
    // Instance and object are counted separately, so passing the same object for both is balanced
    // by the two releases in FreeOwnedTexts.
    if (object)
        object->AddRef();
    return Post(kMsgPreview, p);
}

// Only the holder is counted, and before posting, as in PostMidiProgram; the instance pointer must
// be kept valid by other means.
bool CMessageQueue::PostVoiceBuild(void* instance, CReferenceObject* holder)
{
    SVoiceBuildPayload p{};
    p.instance = instance;
    p.holder = holder;
    if (holder)
        holder->AddRef();
    return Post(kMsgVoiceBuild, p);
}

bool CMessageQueue::PostValueNotice(int64_t value)
{
    SNoticePayload p{};
    p.value = value;
    return Post(kMsgNotice23, p);
}

// Uses the same type as PostValueNotice but fills other fields. The pointer is not owned, so the
// queue never releases it.
bool CMessageQueue::PostObjectNotice(void* pointer, int32_t number)
{
    SNoticePayload p{};
    p.pointer = pointer;
    p.number = number;
    return Post(kMsgNotice23, p);
}

bool CMessageQueue::PostValuePair(int32_t first, int32_t second)
{
    return Post(kMsgNotice24, SValuePairPayload{first, second});
}
