// A growable byte stream in memory that hosts and tests hand to getState and setState.
#pragma once
#include <atomic>
#include <vector>

#include "platform/vst3/Vst3Interfaces.h"

namespace Steinberg
{
// Construct it with new when it is passed around by reference, since release ends in delete this.
// The read and write counts are optional.
class MemoryStream : public IBStream
{
public:
    MemoryStream() = default;
    MemoryStream(const void* data, int64 size);
    virtual ~MemoryStream() = default;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;
    tresult read(void* buffer, int32 numBytes, int32* numBytesRead = nullptr) override;
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten = nullptr) override;
    tresult seek(int64 pos, int32 mode, int64* result = nullptr) override;
    tresult tell(int64* pos) override;

    // The reference stays tied to the stream's own vector, so a later write changes what it shows
    // and the last release ends its life.
    const std::vector<uint8>& getData() const { return m_data; }
    int64 getPosition() const { return m_position; }

private:
    // Starts at one, so the creator already owns a reference and must release it without calling
    // addRef first.
    std::atomic<uint32> m_references{1};
    std::vector<uint8> m_data;
    int64 m_position = 0;
};
}  // namespace Steinberg
