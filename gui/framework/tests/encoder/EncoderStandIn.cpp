// Stands in for FFmpeg in the preview tests. It appends its argument vector, one argument a line
// and a line "--" after the last, to the file VELMORA_ENCODER_LOG names; writes a small output
// file at its last argument unless VELMORA_ENCODER_WRITE is "0"; and exits with the code
// VELMORA_ENCODER_EXIT gives (0 when unset).
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (const char* log = std::getenv("VELMORA_ENCODER_LOG"))
    {
        if (FILE* f = std::fopen(log, "ab"))
        {
            for (int i = 0; i < argc; ++i)
                std::fprintf(f, "%s\n", argv[i]);
            std::fprintf(f, "--\n");
            std::fclose(f);
        }
    }
    const char* write = std::getenv("VELMORA_ENCODER_WRITE");
    if (argc > 1 && !(write && std::strcmp(write, "0") == 0))
    {
        if (FILE* f = std::fopen(argv[argc - 1], "wb"))
        {
            std::fputs("encoded by the stand-in\n", f);
            std::fclose(f);
        }
    }
    const char* code = std::getenv("VELMORA_ENCODER_EXIT");
    return code ? std::atoi(code) : 0;
}
