#include "foundation/Archive.h"
#include "foundation/Text.h"

CMyArchive::CMyArchive(const char* path, int32_t /*loadFlag*/)
{
    // The directory is not read yet: the archive lists no entries.
    StrCopy(m_path, path, sizeof(m_path) - 1);
}

CMyArchive::~CMyArchive() = default;
