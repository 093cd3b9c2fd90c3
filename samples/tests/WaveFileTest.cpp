#include "samples/WaveFile.h"

#include "foundation/Stream.h"

#include <gtest/gtest.h>

TEST(WaveFile, SoundFileWithoutAFormatChunkGivesNoProperties)
{
    uint8_t bytes[] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    CMyMemoryStream stream(bytes, static_cast<int32_t>(sizeof(bytes)));
    SSoundFileProperties properties;
    properties.sampleRate = 123;
    EXPECT_FALSE(ReadSoundFileProperties(&stream, &properties));
    EXPECT_EQ(properties.sampleRate, 123); // left as it was
    EXPECT_FALSE(ReadSoundFileProperties(nullptr, &properties));
}
