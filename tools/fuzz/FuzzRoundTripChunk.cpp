// The chunk codec's writer: whatever it reads, it writes so that reading and writing again
// gives the same bytes.
#include "FuzzSupport.h"

#include "presettree/QVChunkDataParser.h"

#include <cstring>
#include <vector>

namespace
{
// Serializes under the given header; empty when the codec refuses.
std::vector<uint8_t> Write(QVChunkDataParser& codec, const uint8_t* header)
{
    std::vector<uint8_t> out(static_cast<size_t>(kChunkHeaderSize));
    std::memcpy(out.data(), header, kChunkHeaderSize);
    SChunkFileHeader h;
    h.ReadFrom(header);
    codec.SetProductCode(h.productCode);
    const int size = codec.GetChunkSize();
    if (size < kChunkHeaderSize)
        return {};
    out.resize(size_t(size));
    const int result = codec.Serialize(out.data(), out.size(), true);
    if (result < 0)
        return {};
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QVChunkDataParser first(kVelmoraProductCodes, kVelmoraTypeCodes, false);
    if (first.Parse(data, size, false, true) != 0)
        return 0;
    const std::vector<uint8_t> a = Write(first, data);
    if (a.empty())
        return 0;
    QVChunkDataParser second(kVelmoraProductCodes, kVelmoraTypeCodes, false);
    if (second.Parse(a.data(), a.size(), false, true) != 0)
        fuzzsupport::Fail("a written chunk does not read back");
    const std::vector<uint8_t> b = Write(second, a.data());
    if (a != b)
        fuzzsupport::Fail("a chunk read and written again changed its bytes");
    return 0;
}
