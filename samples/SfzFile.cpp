#include "samples/SfzFile.h"

// The map holds no regions yet, so there is no text to write.
bool CSfzFile::WriteText(CMyStream*, const char*) { return false; }
