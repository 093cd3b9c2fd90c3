// The chunk codec: presets, partial presets and host states as bytes.
#include "FuzzSupport.h"

#include "presettree/QVChunkDataParser.h"

#include <cstring>

// Parses the input with a full and a partial codec, each under all four combinations of the two
// Parse flags. One codec object serves all its parses, so each parse also has to cope with what
// the one before left behind. When a last parse returns 0, every typed getter is called for every
// name, whatever type the value really has; the results are not looked at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (bool partial : {false, true})
    {
        QVChunkDataParser codec(kVelmoraProductCodes, kVelmoraTypeCodes, partial);
        for (bool includesHeader : {true, false})
        {
            codec.Parse(data, size, false, includesHeader);
            codec.Parse(data, size, true, includesHeader);
        }
        // Every reader of a value on whatever the body held.
        if (codec.Parse(data, size, false, true) == 0)
        {
            // The empty name is a lookup too.
            static const char* const kNames[] = {"nm", "ver", "a", "vl", "cf", "b", "x", ""};
            for (const char* name : kNames)
            {
                float f;
                int32_t i;
                double d;
                int16_t s;
                int64_t l;
                char text[64];
                const uint8_t* bytes;
                int length;
                codec.GetFloat(name, &f);
                codec.GetInt(name, &i);
                codec.GetDouble(name, &d);
                codec.GetShort(name, &s);
                codec.GetInt64(name, &l);
                codec.GetString(name, text, sizeof(text));
                codec.GetBlob(name, &bytes, &length);
            }
        }
    }
    return 0;
}
