/*
 * Checks the message ring that carries typed messages from posting threads to one reader: order,
 * the refusal of messages when full, discarding, and who frees what. A post copies its data into a
 * slot and Read returns the slot itself, so the reader takes the payload out and then calls
 * FreeOwnedTexts for messages that own texts or references. Messages that are never read are freed
 * by the ring, whether refused, cleared or left at its destruction. The last two tests run real
 * producer threads against the reader to show that nothing is lost, torn or reordered.
 */
#include "foundation/MessageQueue.h"
#include "foundation/ReferenceObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// The payload is raw storage, so it is copied out bytewise instead of being cast, which avoids
// alignment and aliasing trouble. T has to be the type that was posted. Pointers in the copy are
// the slot's own pointers and die with FreeOwnedTexts.
template <typename T> T PayloadOf(const SQueueMessage& message)
{
    T value;
    std::memcpy(&value, message.payload, sizeof(T));
    return value;
}

// Reads until the ring reports empty with null, freeing each message, because a message that has
// been read is the reader's to free.
void DrainAndFree(CMessageQueue& ring)
{
    while (SQueueMessage* m = ring.Read())
        CMessageQueue::FreeOwnedTexts(*m);
}
} // namespace

TEST(MessageQueue, NewRingIsEmptyAndOnePostReadsOnce)
{
    auto ring = std::make_unique<CMessageQueue>();
    EXPECT_EQ(ring->Read(), nullptr);
    ASSERT_TRUE(ring->PostMidiProgram(nullptr, 2, 7));
    SQueueMessage* m = ring->Read();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, kMsgMidiProgram);
    // The pointer leads to the slot itself, which still counts as ready while the reader looks at
    // it.
    EXPECT_EQ(m->ready, 1);
    auto p = PayloadOf<SMidiProgramPayload>(*m);
    EXPECT_EQ(p.bank, 2);
    EXPECT_EQ(p.program, 7);
    EXPECT_EQ(ring->Read(), nullptr);
}

TEST(MessageQueue, FullRingDropsTheNewMessageAndKeepsUnreadOnes)
{
    auto ring = std::make_unique<CMessageQueue>();
    // Every slot can be filled; none is held back to tell full from empty.
    for (int i = 0; i < CMessageQueue::kSlotCount; ++i)
        ASSERT_TRUE(ring->PostMidiProgram(nullptr, 0, int16_t(i))) << i;
    // When full, the newest message is the one lost: the post returns false and is counted, and
    // the loop below still reads 0, 1, 2 and so on without a gap.
    EXPECT_FALSE(ring->PostMidiProgram(nullptr, 0, 9999));
    EXPECT_FALSE(ring->PostType(3));
    EXPECT_EQ(ring->GetDropCount(), 2u);
    for (int i = 0; i < CMessageQueue::kSlotCount; ++i)
    {
        SQueueMessage* m = ring->Read();
        ASSERT_NE(m, nullptr) << i;
        EXPECT_EQ(PayloadOf<SMidiProgramPayload>(*m).program, i);
    }
    EXPECT_EQ(ring->Read(), nullptr);
    // Room again after reading.
    EXPECT_TRUE(ring->PostType(4));
    ASSERT_NE(ring->Read(), nullptr);
}

TEST(MessageQueue, DroppedMessageFreesItsTexts)
{
    // Under the leak checker a dropped download that kept its copies would show.
    auto ring = std::make_unique<CMessageQueue>();
    // These fillers carry no texts, so only the refused posts below could leak.
    for (int i = 0; i < CMessageQueue::kSlotCount; ++i)
        ASSERT_TRUE(ring->PostType(1));
    EXPECT_FALSE(ring->PostDownload(nullptr, "https://x/y", "/tmp/y", "token", nullptr, nullptr, 3));
    EXPECT_FALSE(ring->PostCopyFile("a", "b"));
    EXPECT_FALSE(ring->PostPreviewFile(nullptr, "p.ogg"));
    EXPECT_EQ(ring->GetDropCount(), 3u);
    DrainAndFree(*ring);
}

TEST(MessageQueue, ClearAndDestructionFreeUnreadTexts)
{
    auto ring = std::make_unique<CMessageQueue>();
    ring->PostUpload(nullptr, "u", "p", nullptr, 12, nullptr, nullptr);
    ring->PostJobFinished("a", "b", 1, 2);
    // Clear has to free both the upload's and the finished job's copies, as no reader will see
    // them.
    ring->Clear();
    EXPECT_EQ(ring->Read(), nullptr);
    ring->PostDelete(nullptr, "t", "k", nullptr, nullptr);
    ring.reset(); // must not leak the unread copies
}

// Another thread asks the ring to drop what waits while its reader reads on: the reader skips
// (and frees) exactly the messages posted before the ask, and reads every later one; after a
// Clear the ring starts afresh.
TEST(MessageQueue, DiscardWaitingDropsOnlyTheMessagesPostedBeforeIt)
{
    auto ring = std::make_unique<CMessageQueue>();
    for (int16_t i = 0; i < 5; ++i)
        ASSERT_TRUE(ring->PostMidiProgram(nullptr, 0, i));
    ring->PostJobFinished("a", "b", 1, 2);  // owns texts: freed by the reader, not leaked
    SQueueMessage* first = ring->Read();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(PayloadOf<SMidiProgramPayload>(*first).program, 0);
    // Joined at once, so the request is certain to come before the post of 77.
    std::thread([&] { ring->DiscardWaiting(); }).join();
    ASSERT_TRUE(ring->PostMidiProgram(nullptr, 0, 77));
    // One Read passes over the five waiting messages, programs 1 to 4 and the finished job, and
    // returns 77.
    SQueueMessage* next = ring->Read();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(PayloadOf<SMidiProgramPayload>(*next).program, 77);
    EXPECT_EQ(ring->Read(), nullptr);
    ring->DiscardWaiting();  // nothing waits: nothing later is lost
    ring->Clear();
    ASSERT_TRUE(ring->PostMidiProgram(nullptr, 0, 5));
    ASSERT_NE(ring->Read(), nullptr);
}

// A preview message keeps its instance and object alive until it is consumed: read and freed,
// dropped on a full ring, or cleared unread.
TEST(MessageQueue, PreviewMessagesHoldTheirObjectsUntilConsumed)
{
    struct SCounted : CReferenceObject
    {
    };
    // A new object starts with one reference, the test's own, so the counts below are that one
    // plus one for each waiting message.
    auto* instance = new SCounted;
    auto* object = new SCounted;
    auto ring = std::make_unique<CMessageQueue>();
    ASSERT_TRUE(ring->PostPreviewFile(instance, "p.ogg"));
    ASSERT_TRUE(ring->PostPreviewObject(instance, object));
    // Both messages hold the instance, 1 + 2 = 3, but only the second holds the object, 1 + 1 = 2.
    EXPECT_EQ(instance->GetRefCount(), 3);
    EXPECT_EQ(object->GetRefCount(), 2);

    SQueueMessage* message = ring->Read();
    ASSERT_NE(message, nullptr);
    // Despite its name this also releases the references a message holds: the instance falls from
    // 3 to 2, and Clear then drops the unread message's share of both objects.
    CMessageQueue::FreeOwnedTexts(*message);
    EXPECT_EQ(instance->GetRefCount(), 2);
    ring->Clear();
    EXPECT_EQ(instance->GetRefCount(), 1);
    EXPECT_EQ(object->GetRefCount(), 1);

    for (int i = 0; i < CMessageQueue::kSlotCount; ++i)
        ASSERT_TRUE(ring->PostType(1));
    // A refused post must leave the counts as they were; a reference kept here would never be
    // released, since no reader gets the message.
    EXPECT_FALSE(ring->PostPreviewObject(instance, object));
    EXPECT_EQ(instance->GetRefCount(), 1);
    EXPECT_EQ(object->GetRefCount(), 1);
    DrainAndFree(*ring);
    instance->Release();
    object->Release();
}

// The path is stored inside the payload, not as an owned copy, so 40 characters are cut to 31 plus
// a terminator and there is nothing to free.
TEST(MessageQueue, ParameterChangeCutsKeyPathTo31Characters)
{
    auto ring = std::make_unique<CMessageQueue>();
    std::string path(40, 'k');
    ASSERT_TRUE(ring->PostParameterChange(path.c_str(), 0.25f));
    SQueueMessage* m = ring->Read();
    ASSERT_NE(m, nullptr);
    auto p = PayloadOf<SParameterChangePayload>(*m);
    EXPECT_EQ(std::strlen(p.keyPath), 31u);
    EXPECT_EQ(p.value, 0.25f);
}

// PostType writes the type and leaves the payload bytes alone, so a reader must not expect a
// zeroed payload from such a message.
TEST(MessageQueue, PostTypeKeepsTheSlotsOldPayload)
{
    auto ring = std::make_unique<CMessageQueue>();
    ASSERT_TRUE(ring->PostParameterChange("l1.ob1.fo", 3.5f));
    ASSERT_NE(ring->Read(), nullptr);
    // Go once round the ring so that the next post lands in slot 0 again.
    for (int i = 1; i < CMessageQueue::kSlotCount; ++i)
    {
        ASSERT_TRUE(ring->PostType(1));
        ASSERT_NE(ring->Read(), nullptr);
    }
    ASSERT_TRUE(ring->PostType(5));
    SQueueMessage* m = ring->Read();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, 5);
    auto p = PayloadOf<SParameterChangePayload>(*m);
    EXPECT_STREQ(p.keyPath, "l1.ob1.fo");
    EXPECT_EQ(p.value, 3.5f);
}

TEST(MessageQueue, PayloadLayoutsOfEachPoster)
{
    auto ring = std::make_unique<CMessageQueue>();
    // Serves only as a recognisable address for the pointer fields; the cast to a search path list
    // below is for the signature, and the test compares just the address.
    int dummy = 0;
    auto callback = [](void*) {};
    ring->PostDownload(&dummy, "url", "dest", nullptr, callback, &dummy, -4);
    ring->PostJobFinished("done", 2, 13);
    ring->PostSaveSearchDatabase(reinterpret_cast<CSearchPathList*>(&dummy));
    ring->PostValuePair(6, 7);

    SQueueMessage* m = ring->Read();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->type, kMsgDownload);
    auto d = PayloadOf<SDownloadPayload>(*m);
    EXPECT_EQ(d.client, &dummy);
    EXPECT_STREQ(d.url, "url");
    EXPECT_STREQ(d.path, "dest");
    // A null text stays null and does not become an empty copy, so a reader can tell a missing
    // token from an empty one.
    EXPECT_EQ(d.token, nullptr);
    EXPECT_EQ(d.argument, &dummy);
    EXPECT_EQ(d.value, -4);
    CMessageQueue::FreeOwnedTexts(*m);
    // Freeing also clears the pointers in the slot, so the slot no longer refers to freed text.
    // The earlier copy d still holds the old pointers and must not be used from here on.
    EXPECT_EQ(PayloadOf<SDownloadPayload>(*m).url, nullptr);

    m = ring->Read();
    ASSERT_NE(m, nullptr);
    auto f = PayloadOf<SJobFinishedPayload>(*m);
    EXPECT_EQ(m->type, kMsgJobFinished);
    EXPECT_STREQ(f.text, "done");
    EXPECT_EQ(f.text2, nullptr);
    EXPECT_EQ(f.result, 2);
    EXPECT_EQ(f.operation, 13);
    CMessageQueue::FreeOwnedTexts(*m);

    m = ring->Read();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, kMsgSaveSearchDatabase);
    EXPECT_EQ(PayloadOf<SObjectPayload>(*m).object, &dummy);

    m = ring->Read();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, kMsgNotice24);
    EXPECT_EQ(PayloadOf<SValuePairPayload>(*m).second, 7);
}

TEST(MessageQueue, ReservedSlotBecomesReadableWhenPublished)
{
    auto ring = std::make_unique<CMessageQueue>();
    // Reserving takes the slot without making it visible: Read still finds nothing. The message is
    // filled in between, and publishing has to come last, or the reader could see it half written.
    int index = ring->ReserveSlot();
    ASSERT_EQ(index, 0);
    EXPECT_EQ(ring->Read(), nullptr);
    ring->GetSlot(index)->type = 24;
    ring->PublishSlot(index);
    SQueueMessage* m = ring->Read();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, 24);
}

// One producer and one consumer thread: every message arrives once, in order, whole.
TEST(MessageQueue, SingleProducerMillionMessagesNoLossNoTear)
{
    auto ring = std::make_unique<CMessageQueue>();
    constexpr int kCount = 1000000;
    std::thread producer([&] {
        // The counter advances only after a successful post, so a full ring means trying the same
        // number again and no message is skipped.
        for (int i = 0; i < kCount;)
        {
            SMidiEventPayload e{};
            e.samplePosition = i;
            // The number is stored three times in different places, so a half-written message
            // would contradict itself. For i = 5, values[0] is 5, values[2] is 32762 and the
            // further bytes hold 5.
            e.values[0] = int16_t(i & 0x7fff);
            e.values[2] = int16_t(~i & 0x7fff);
            std::memcpy(e.further, &i, 4);
            if (ring->PostMidiEvent(e))
                ++i;
            else
                std::this_thread::yield();
        }
    });
    int expected = 0;
    bool torn = false;
    while (expected < kCount)
    {
        SQueueMessage* m = ring->Read();
        if (!m)
        {
            std::this_thread::yield();
            continue;
        }
        auto e = PayloadOf<SMidiEventPayload>(*m);
        int copy = 0;
        std::memcpy(&copy, e.further, 4);
        if (m->type != kMsgMidiEvent || e.samplePosition != expected || copy != expected ||
            e.values[0] != int16_t(expected & 0x7fff) || e.values[2] != int16_t(~expected & 0x7fff))
        {
            torn = true;
            break;
        }
        ++expected;
    }
    producer.join();
    EXPECT_FALSE(torn) << "at message " << expected;
    EXPECT_EQ(expected, kCount);
    EXPECT_EQ(ring->Read(), nullptr);
}

// Several producers: per-producer order kept, nothing lost, nothing mixed between producers.
TEST(MessageQueue, SeveralProducersAreSerialised)
{
    auto ring = std::make_unique<CMessageQueue>();
    constexpr int kProducers = 4;
    constexpr int kEach = 100000;
    std::vector<std::thread> producers;
    // p is captured by value because the loop changes it while the threads run.
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach;)
            {
                // The bank names the producer and the program carries its count in 15 bits, so
                // message 40000 is sent as 7232.
                if (ring->PostMidiProgram(nullptr, int16_t(p), int16_t(i & 0x7fff)))
                    ++i;
                else
                    std::this_thread::yield();
            }
        });
    std::vector<int> next(kProducers, 0);
    int received = 0;
    bool bad = false;
    while (received < kProducers * kEach && !bad)
    {
        SQueueMessage* m = ring->Read();
        if (!m)
        {
            std::this_thread::yield();
            continue;
        }
        auto p = PayloadOf<SMidiProgramPayload>(*m);
        // The bank is range-checked first, as it then indexes the counters. Each producer has its
        // own expected number, since messages of different producers may interleave freely while
        // each one's own must stay in order.
        if (p.bank < 0 || p.bank >= kProducers || p.program != int16_t(next[p.bank] & 0x7fff))
            bad = true;
        else
            ++next[p.bank];
        ++received;
    }
    for (auto& t : producers)
        t.join();
    EXPECT_FALSE(bad);
    EXPECT_EQ(received, kProducers * kEach);
}
