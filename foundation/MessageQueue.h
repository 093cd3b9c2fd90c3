// Fixed-size message ring between threads: 1024 slots of 64-byte messages.
// Lock-free; several producers are serialised by an atomic slot reservation, one consumer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class CReferenceObject;
class CSearchPathList;

// Completion callback of a web-service job; runs on the worker thread.
typedef void (*PFNJobCompletion)(void* argument);
// Gives back the hold a message took on the object it names (types 19 and 20).
typedef void (*PFNReleaseHold)(void* object);

// Message types, one list for every ring.
enum EQueueMessageType : int32_t
{
    kMsgPreviousPreset = 1,
    kMsgNextPreset = 2,
    kMsgPreviousInstrument = 3,
    kMsgNextInstrument = 4,
    kMsgPreviousStyle = 5,
    kMsgNextStyle = 6,
    kMsgPreviousAuthor = 7,
    kMsgNextAuthor = 8,
    kMsgParameterChange = 9,
    kMsgParameterToHost = 10,
    kMsgMidiEvent = 11,
    kMsgMidiProgram = 12,
    kMsgDownload = 13,
    kMsgUpload = 14,
    kMsgDelete = 15,
    kMsgJobFinished = 16,
    kMsgUnused17 = 17,
    kMsgQuit = 18,
    kMsgWavetableRebuild = 19,
    kMsgWaveformRebuild = 20,
    kMsgSaveSearchDatabase = 21,
    kMsgCopyFile = 22,
    kMsgNotice23 = 23,
    kMsgNotice24 = 24,
    kMsgPreview = 25,
    kMsgVoiceBuild = 26,
};

struct SQueueMessage
{
    int32_t type;
    uint8_t ready;       // 1 in a message handed out by Read
    uint8_t reserved[3];
    alignas(8) uint8_t payload[56];
};
static_assert(sizeof(SQueueMessage) == 64, "a message is one 64-byte slot");

// Payload layouts, by type. Texts marked owned are StrDup copies that the consumer frees;
// objects marked held carry a reference the message took and the consumer releases.
struct SParameterChangePayload // 9, 10
{
    char keyPath[32];
    float value;
};

struct SMidiEventPayload // 11: the layer's event record without its fifth byte
{
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint8_t data3;
    int32_t samplePosition;
    uint8_t further[4];
    int16_t values[3];
};

struct SMidiProgramPayload // 12
{
    void* instance; // the synth instance that posted it, read back by the engine's job
    int16_t bank;
    int16_t program;
    CReferenceObject* holder; // held or null: the instance's reference while the message waits
};

struct SDownloadPayload // 13
{
    void* client; // the web-service client that posted it, read back by its job
    char* url;   // owned
    char* path;  // owned
    char* token; // owned or null
    PFNJobCompletion callback;
    void* argument;
    int32_t value;
};

struct SUploadPayload // 14
{
    void* client; // the web-service client that posted it, read back by its job
    char* url;   // owned
    char* path;  // owned
    char* token; // owned or null
    int64_t size;
    PFNJobCompletion callback;
    void* argument;
};

struct SDeletePayload // 15
{
    void* client; // the web-service client that posted it, read back by its job
    char* target; // owned
    char* token;  // owned or null
    PFNJobCompletion callback;
    void* argument;
};

struct SJobFinishedPayload // 16
{
    char* text;  // owned
    char* text2; // owned or null
    int32_t result;
    int32_t operation;
    int32_t extra;
};

struct SObjectPayload // 19, 20, 21
{
    void* object;
    PFNReleaseHold release; // 19, 20: called with the object once the message is done; or null
};

struct SCopyFilePayload // 22
{
    char* source;      // owned
    char* destination; // owned
};

struct SNoticePayload // 23 (two forms)
{
    int64_t value;
    void* pointer;
    int32_t number;
};

struct SValuePairPayload // 24
{
    int32_t first;
    int32_t second;
};

struct SPreviewPayload // 25
{
    CReferenceObject* instance; // held: the synth instance
    CReferenceObject* object;   // held or null: the audio to play
    char* path;                 // owned or null
};

struct SVoiceBuildPayload // 26: voices of a new polyphony, built on the worker
{
    void* instance;           // the synth instance that posted it, read back by the engine's job
    CReferenceObject* holder; // held: the instance's reference while the message waits
};

class CMessageQueue
{
public:
    static constexpr int kSlotCount = 1024;
    static constexpr int kSlotMask = kSlotCount - 1;

    CMessageQueue();
    // Frees the texts owned by messages nobody read.
    ~CMessageQueue();
    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;

    // Empties the ring (unread messages' texts are freed). Only while no thread posts or reads.
    void Clear();
    // Any thread, while others post and read: the messages posted so far are dropped by the
    // reader as it meets them (their texts freed there), so the ring keeps its one reader.
    void DiscardWaiting();

    // The next ready message, copied out of its slot (the slot is free again at once); null when
    // the ring is empty. The copy stays valid until the next Read.
    SQueueMessage* Read();

    // Every poster returns false when the ring is full: the new message is dropped (its texts
    // freed) and counted, never written over an unread one.
    bool PostType(int32_t type);
    bool PostParameterChange(const char* keyPath, float value, int32_t type = kMsgParameterChange);
    bool PostMidiEvent(const SMidiEventPayload& event);
    // With a holder (the instance itself), the message keeps the instance alive until it is read.
    bool PostMidiProgram(void* instance, int16_t bank, int16_t program,
                         CReferenceObject* holder = nullptr);
    bool PostDownload(void* client, const char* url, const char* path, const char* token,
                      PFNJobCompletion callback, void* argument, int32_t value);
    bool PostUpload(void* client, const char* url, const char* path, const char* token,
                    int64_t size, PFNJobCompletion callback, void* argument);
    bool PostDelete(void* client, const char* target, const char* token,
                    PFNJobCompletion callback, void* argument);
    bool PostJobFinished(const char* text, int32_t result, int32_t operation);
    bool PostJobFinished(const char* text, const char* text2, int32_t result, int32_t operation);
    bool PostJobFinished(const char* text, const char* text2, int32_t result, int32_t operation,
                         int32_t extra);
    // With a release, the poster has taken a hold on the object that the message keeps until the
    // job has run (or the message is dropped), and gives back through it.
    bool PostWavetableRebuild(void* wavetable, PFNReleaseHold release = nullptr);
    bool PostWaveformRebuild(void* waveform, PFNReleaseHold release = nullptr);
    bool PostSaveSearchDatabase(CSearchPathList* list);
    bool PostCopyFile(const char* source, const char* destination);
    // The preview messages hold a reference on the instance and the object until the job has
    // run (or the message is dropped), so that neither goes while the message waits.
    bool PostPreviewFile(CReferenceObject* instance, const char* path);
    bool PostPreviewObject(CReferenceObject* instance, CReferenceObject* object);
    // Holds the instance (through holder) until the job has run or the message is dropped.
    bool PostVoiceBuild(void* instance, CReferenceObject* holder);
    bool PostValueNotice(int64_t value);
    bool PostObjectNotice(void* pointer, int32_t number);
    bool PostValuePair(int32_t first, int32_t second);

    // Reserves the next slot for a caller that fills it itself; -1 when the ring is full.
    // The slot becomes readable with PublishSlot.
    int ReserveSlot();
    int ReserveNextSlot() { return ReserveSlot(); }
    SQueueMessage* GetSlot(int index) { return &m_Slots[index & kSlotMask].message; }
    void PublishSlot(int index);

    // Messages dropped because the ring was full.
    uint32_t GetDropCount() const { return m_DropCount.load(std::memory_order_relaxed); }

    // Frees the texts a message of its type owns, releases the objects it holds, and clears
    // those fields.
    static void FreeOwnedTexts(SQueueMessage& message);

private:
    struct SSlot
    {
        // Ticket of the post this slot waits for (free) or ticket + 1 (ready).
        std::atomic<uint64_t> sequence;
        SQueueMessage message;
    };

    // Claims the slot for the next post; null when full.
    SSlot* Claim(uint64_t& ticket);
    void Publish(SSlot* slot, uint64_t ticket);
    template <typename T> bool Post(int32_t type, const T& payload);
    void Drop(int32_t type, const void* payload, size_t size);

    alignas(64) std::atomic<uint64_t> m_WriteTicket;
    alignas(64) uint64_t m_ReadTicket;
    // Tickets below it are dropped by the reader (DiscardWaiting).
    std::atomic<uint64_t> m_DiscardBelow{0};
    std::atomic<uint32_t> m_DropCount;
    SQueueMessage m_Taken;
    SSlot m_Slots[kSlotCount];
};
