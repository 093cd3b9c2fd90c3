// Drum pattern files (".vldp"): read, written and read back to the same bytes, and applied to
// the layers of the instance's preset and taken from them again.
#include "FuzzEngine.h"

#include "foundation/Stream.h"
#include "modules/modulators/DrumPattern.h"
#include "presettree/MasterChunkInstance.h"

namespace
{
std::vector<uint8_t> Write(const CDrumPattern& pattern)
{
    CMyMemoryStream stream(256);
    pattern.Write(&stream);
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::Synth();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFFF)
        return 0;
    CDrumPattern pattern;
    CMyMemoryStream in(data, int32_t(size));
    if (!pattern.Read(&in))
        return 0;
    const std::vector<uint8_t> a = Write(pattern);
    CDrumPattern again;
    CMyMemoryStream back(a.data(), int32_t(a.size()));
    if (!again.Read(&back))
        fuzzsupport::Fail("a written drum pattern does not read back");
    if (Write(again) != a)
        fuzzsupport::Fail("a drum pattern read and written again changed its bytes");
    if (CMasterChunkInstance* root = fuzzsupport::Synth().GetRoot())
    {
        pattern.ApplyToLayers(root, 0, true);
        CDrumPattern taken;
        taken.ReadFromLayers(root, 0);
        Write(taken);
    }
    return 0;
}
