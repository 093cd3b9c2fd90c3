// A drop's URI list (text/uri-list, one URI a line) through the decoder the frame uses: every
// path it takes is this machine's, absolute, whole and free of control bytes.
#include "foundation/Files.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string list(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= list.size())
    {
        const size_t end = list.find('\n', start);
        std::string line = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string path;
        if (DecodeFileUri(line, path))
        {
            if (path.empty() || path[0] != '/' || path.size() >= size_t(kMaxPath))
                std::abort();
            for (unsigned char c : path)
                if (c < 0x20 || c == 0x7f)
                    std::abort();
        }
        else if (!path.empty())
            std::abort();
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return 0;
}
