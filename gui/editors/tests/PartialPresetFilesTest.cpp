#include <gtest/gtest.h>

#include "gui/editors/PartialPresetFiles.h"

// The category a partial preset is saved under is the folder between the presets' start folder
// and the chosen file: either separator, trailing separators, and files outside the start folder.
TEST(PartialPresetFiles, SubfolderOfTheChosenFileBelowTheStartFolder)
{
    struct SCase
    {
        const char *path, *start, *expected;
    };
    const SCase cases[] = {
        {"/p/Filters/Warm/a.vlpp", "/p/Filters", "Warm"},
        {"/p/Filters/Warm/Deep/a.vlpp", "/p/Filters/", "Warm/Deep"},
        {"C:\\p\\Filters\\Warm\\a.vlpp", "C:\\p\\Filters", "Warm"},
        {"/p/Filters/a.vlpp", "/p/Filters", ""},
        {"/p/FiltersOld/Warm/a.vlpp", "/p/Filters", ""},
        {"/q/Warm/a.vlpp", "/p/Filters", ""},
        {"/p/Filters/Warm/a.vlpp", "", ""},
        {"a.vlpp", "/p", ""},
        {nullptr, "/p", ""},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(SubfolderOf(c.path, c.start), c.expected) << (c.path ? c.path : "(null)") << " under " << c.start;
}
