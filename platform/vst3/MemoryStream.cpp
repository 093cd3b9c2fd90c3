/*
 * Keeps a growable byte vector and one shared read/write position behind the IBStream interface.
 * Reads and writes start at that position and advance it by the bytes moved, so a caller that has
 * just written must seek back before reading the same data. The object is reference counted and
 * deletes itself when the last reference is released.
 */
#include "platform/vst3/MemoryStream.h"

#include <algorithm>
#include <cstring>

namespace Steinberg
{
MemoryStream::MemoryStream(const void* data, int64 size)
{
    if (data && size > 0)
        m_data.assign(static_cast<const uint8*>(data), static_cast<const uint8*>(data) + size);
}

tresult MemoryStream::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (FUnknown::iid.Equals(iid) || IBStream::iid.Equals(iid))
    {
        addRef();
        *obj = static_cast<IBStream*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 MemoryStream::addRef()
{
    return m_references.fetch_add(1) + 1;
}

uint32 MemoryStream::release()
{
    // The result is kept in a local because no member may be touched after delete this.
    const uint32 left = m_references.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    if (numBytesRead)
        *numBytesRead = 0;
    if (numBytes < 0 || (numBytes > 0 && !buffer))
        return kInvalidArgument;
    // The position may lie past the end after a seek, so the difference is held at zero. A read
    // there succeeds with zero bytes.
    const int64 available = std::max<int64>(0, static_cast<int64>(m_data.size()) - m_position);
    const int32 n = static_cast<int32>(std::min<int64>(numBytes, available));
    if (n > 0)
        std::memcpy(buffer, m_data.data() + m_position, static_cast<size_t>(n));
    m_position += n;
    if (numBytesRead)
        *numBytesRead = n;
    return kResultOk;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytesWritten)
        *numBytesWritten = 0;
    if (numBytes < 0 || (numBytes > 0 && !buffer))
        return kInvalidArgument;
    // Writing past the end grows the vector, and resize fills a gap left by seek with zeros: 4
    // bytes held, position 6 and 2 written give 8 bytes, with bytes 4 and 5 zero.
    const size_t end = static_cast<size_t>(m_position) + static_cast<size_t>(numBytes);
    if (end > m_data.size())
        m_data.resize(end);
    if (numBytes > 0)
        std::memcpy(m_data.data() + m_position, buffer, static_cast<size_t>(numBytes));
    m_position += numBytes;
    if (numBytesWritten)
        *numBytesWritten = numBytes;
    return kResultOk;
}

tresult MemoryStream::seek(int64 pos, int32 mode, int64* result)
{
    int64 target = pos;
    if (mode == kIBSeekCur)
        target = m_position + pos;
    else if (mode == kIBSeekEnd)
        target = static_cast<int64>(m_data.size()) + pos;
    else if (mode != kIBSeekSet)
        return kInvalidArgument;
    // A refused seek leaves both the position and *result as they were. There is no upper limit,
    // because write fills the gap later.
    if (target < 0)
        return kResultFalse;
    m_position = target;
    if (result)
        *result = m_position;
    return kResultOk;
}

tresult MemoryStream::tell(int64* pos)
{
    if (!pos)
        return kInvalidArgument;
    *pos = m_position;
    return kResultOk;
}
}  // namespace Steinberg
