#include "samples/WaveFile.h"

// No chunk reader exists yet: no format chunk is ever found.
bool CWaveFile::Read(CMyStream*) { return false; }
