#include "samples/SfzFile.h"

// The map holds no regions yet, so there is no text to write.
bool CSfzFile::WriteText(CMyStream*, const char*) { return false; }

// Without regions there are no samples to collect.
void CSfzFile::CollectSamples(std::vector<CResourceObject*>&, bool) {}
