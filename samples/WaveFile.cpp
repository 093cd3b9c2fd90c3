#include "samples/WaveFile.h"

// No chunk reader exists yet: no format chunk is ever found.
bool CWaveFile::Read(CMyStream*) { return false; }

bool ReadSoundFileProperties(CMyStream* stream, SSoundFileProperties* properties)
{
    CWaveFile wave;
    if (!stream || !properties || !wave.Read(stream) || !wave.hasFormat)
        return false;
    *properties = SSoundFileProperties{};
    properties->channels = wave.channels;
    properties->sampleRate = wave.sampleRate;
    properties->bitsPerSample = wave.bitsPerSample;
    properties->hasData = wave.hasData;
    properties->frameCount = wave.frameCount;
    properties->dataChecksum = wave.dataChecksum;
    properties->level1 = wave.level1;
    properties->level2 = wave.level2;
    properties->cuePointCount = wave.cuePointCount;
    properties->hasLoop = wave.hasSampler && wave.loopCount > 0;
    properties->unityNote = wave.unityNote;
    properties->pitchFraction = wave.pitchFraction;
    properties->loopStart = wave.firstLoop.start;
    properties->loopEnd = wave.firstLoop.end;
    properties->loopType = wave.firstLoop.type;
    properties->loopPlayCount = wave.firstLoop.playCount;
    return true;
}
