// An sfz multisample map: groups and regions of samples.
#pragma once

class CMyStream;

class CSfzFile
{
public:
    // Writes the map's sfz text, sample paths relative to the display folder; false when
    // nothing was written.
    bool WriteText(CMyStream* stream, const char* displayFolder);
};
