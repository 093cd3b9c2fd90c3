/*
 * Builds a parameter's text identifier by climbing from its owner node through the parents, then
 * copies it with its terminator into the caller's buffer.
 */
#include "hosts/aax/AaxParameterIds.h"

#include <cstring>
#include <string>

#include "presettree/ChunkInstance.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterMetadata.h"

namespace
{
constexpr size_t kPrefixLimit = 15;

std::string Cut(std::string text, size_t limit)
{
    if (text.size() > limit)
        text.resize(limit);
    return text;
}
}  // namespace

void BuildAaxParameterId(const CParameter* parameter, char* out)
{
    out[0] = 0;
    if (!parameter)
        return;
    const CChunkInstance* owner = parameter->GetOwner();
    std::string id;
    if (!owner)
        id = Cut(parameter->GetId(), kPrefixLimit);
    else
    {
        std::string prefix = Cut(owner->GetKey(), kPrefixLimit);
        // A marked ancestor's key goes in front and the cut takes from the end: an 8-character key
        // before a 10-character prefix makes 18, so the last 3 characters of the prefix are lost.
        for (const CChunkInstance* a = owner->GetParent(); a; a = a->GetParent())
        {
            const CParameterChunk* description = a->GetParameterChunk();
            if (description && description->GetPrefixesParameterIds())
                prefix = Cut(std::string(a->GetKey()) + prefix, kPrefixLimit);
        }
        id = Cut(prefix, kPrefixLimit) + parameter->GetId();
    }
    id = Cut(id, kAAX_ParameterIdentifierMaxSize);
    std::memcpy(out, id.c_str(), id.size() + 1);
}
