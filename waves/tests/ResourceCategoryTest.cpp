/*
 * Checks that a resource made with a library takes its category from that library's folder
 * numbers, which waveforms and wavetables share while samples have their own.
 */
#include "samples/ResourceObject.h"
#include "waves/WaveTableManager.h"

#include <gtest/gtest.h>

namespace
{
class CPlainResource : public CResourceObject
{
public:
    using CResourceObject::CResourceObject;
};
} // namespace

// The library numbers the resources' folders as soon as it exists.
TEST(ResourceCategory, LibraryFilesTakeTheLibrarysFolderNumbers)
{
    CWaveTableManager library;
    CPlainResource a(2, "Warm", "User\\Pads", &library, kResourceSingleCycleWaveform, "/data/User/Pads/Warm.vlwf");
    CPlainResource b(3, "Hit", "Drums", &library, kResourceSample, "/data/Drums/Hit.wav");
    CPlainResource c(4, "Table", "User\\Pads", &library, kResourceWavetable, "/data/User/Pads/Table.vlwt");
    EXPECT_EQ(a.GetCategory(), library.FindWaveformFolder("User\\Pads"));
    // Guards the check above, which two failed lookups of -1 would also pass.
    EXPECT_GE(a.GetCategory(), 0);
    EXPECT_EQ(c.GetCategory(), a.GetCategory());
    EXPECT_EQ(b.GetCategory(), library.FindSampleFolder("Drums"));
    EXPECT_GE(b.GetCategory(), 0);
    // Drums belongs to a sample alone, so the waveform lookup must miss it.
    EXPECT_EQ(library.FindWaveformFolder("Drums"), -1);
}
