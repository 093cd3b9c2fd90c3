/*
 * Exercises the resource base class: reference counts that load and unload, identity and name
 * hashes, folder numbers, and placeholders made from another resource. A subclass counts the
 * virtual calls, and a plain struct passes for the library, so most tests touch no real data.
 * Folder numbers come from a function installed globally, so a test that needs them holds a scope
 * object, declared ahead of the resources that use it. The last test repeats the archive case with
 * the real sample class.
 */
#include "samples/ResourceObject.h"
#include "samples/SampleData.h"

#include "foundation/Archive.h"
#include "foundation/Hash.h"
#include "foundation/Lock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// Counts the life-cycle calls the base makes.
class CCountingResource : public CResourceObject
{
public:
    using CResourceObject::CResourceObject;
    // None of the overrides calls the base or opens a file, so the paths given to these resources
    // need not exist.
    void Load() override { ++loads; }
    void Prepare(bool background) override
    {
        ++prepares;
        lastBackground = background;
    }
    void Unload() override { ++unloads; }
    int loads = 0;
    int prepares = 0;
    int unloads = 0;
    // Starts as true so that finding it false proves that a foreground Prepare took place.
    bool lastBackground = true;
};

// Stands for the wave library: a resource only carries its pointer, and its folder numbers
// come from the function the library sets.
struct SFakeLibrary
{
    // Lookups made per folder list, which let a test tell that the right list was asked, and how
    // often.
    int32_t waveformFolders = 0;
    int32_t sampleFolders = 0;
};

// The result is only a disguised address: calling any library method through it would be undefined
// behaviour. FakeFolderIndex casts it back.
IResourceLibrary* AsLibrary(SFakeLibrary* library) { return reinterpret_cast<IResourceLibrary*>(library); }

// Knows one folder in each list, with different numbers, so a category shows which list answered:
// "Drums" is 7 among sample folders and "User\Pads" is 4 among waveform folders. Any other folder
// gives -1.
int32_t FakeFolderIndex(IResourceLibrary* library, const char* folder, bool sampleFolders)
{
    auto* fake = reinterpret_cast<SFakeLibrary*>(library);
    // The conditional selects the counter itself, and it is raised before the name is compared, so
    // failed lookups count too.
    ++(sampleFolders ? fake->sampleFolders : fake->waveformFolders);
    if (sampleFolders)
        return std::strcmp(folder, "Drums") == 0 ? 7 : -1;
    return std::strcmp(folder, "User\\Pads") == 0 ? 4 : -1;
}

// Sets the folder-number function for one test and takes it back at its end.
struct SFolderIndexScope
{
    SFolderIndexScope() { SetResourceFolderIndexFunction(FakeFolderIndex); }
    // Runs even when a fatal assertion leaves the test early, so the global function does not leak
    // into tests that expect none.
    ~SFolderIndexScope() { SetResourceFolderIndexFunction(nullptr); }
};

// Zeroing the entry and copying at most size - 1 characters keeps both texts terminated. The
// archive is only pointed to, so it must outlive the entry.
SArchiveEntry MakeEntry(CMyArchive* archive, const char* folder, const char* name)
{
    SArchiveEntry entry = {};
    std::strncpy(entry.folder, folder, sizeof(entry.folder) - 1);
    std::strncpy(entry.name, name, sizeof(entry.name) - 1);
    entry.archive = archive;
    return entry;
}
} // namespace

// The count runs 1, 2, 1, 0, stays at 0 on the surplus release, then returns to 1. Load runs only
// on the steps from 0 to 1, and Unload on the step from 1 to 0.
TEST(ResourceObject, FirstReferenceLoadsOnceAndLastReleaseUnloads)
{
    CCountingResource r(3, "Pad", "User", nullptr, kResourceSample, "/tmp/Pad.wav");
    r.AddReference();
    EXPECT_EQ(r.loads, 1);
    EXPECT_EQ(r.prepares, 1);
    EXPECT_FALSE(r.lastBackground);
    r.AddReference();
    EXPECT_EQ(r.loads, 1);
    EXPECT_EQ(r.GetReferenceCount(), 2);
    r.Release();
    EXPECT_EQ(r.unloads, 0);
    r.Release();
    EXPECT_EQ(r.unloads, 1);
    EXPECT_EQ(r.GetReferenceCount(), 0);
    // Releasing at 0 neither goes negative nor unloads again.
    r.Release();
    EXPECT_EQ(r.GetReferenceCount(), 0);
    EXPECT_EQ(r.unloads, 1);
    // It can be loaded again.
    r.AddReference();
    EXPECT_EQ(r.loads, 2);
}

TEST(ResourceObject, PinnedReleaseChangesNothing)
{
    CCountingResource r(0, "Sine", "Factory", nullptr, kResourceSingleCycleWaveform, "");
    r.AddReference();
    r.Pin();
    r.Release();
    // The release would otherwise have taken the count from 1 to 0 and unloaded the resource.
    EXPECT_EQ(r.GetReferenceCount(), 1);
    EXPECT_EQ(r.unloads, 0);
    EXPECT_TRUE(r.IsPinned());
}

TEST(ResourceObject, LibraryFileIdentityAndCategory)
{
    SFolderIndexScope folders;
    SFakeLibrary library;
    CCountingResource a(2, "Warm", "User\\Pads", AsLibrary(&library), kResourceSingleCycleWaveform,
                        "/data/User/Pads/Warm.vlwf");
    CCountingResource b(3, "Hit", "Drums", AsLibrary(&library), kResourceSample, "/data/Drums/Hit.wav");
    EXPECT_EQ(a.GetIndex(), 2);
    EXPECT_TRUE(a.IsStoredInLibrary());
    // Nothing here takes a reference, so the length is known without a load, while the content
    // hash below is still 0.
    EXPECT_EQ(a.GetLength(), 2048);
    // The identity comes from the full path, whereas the name hash joins folder and name with a
    // backslash and leaves out the extension.
    EXPECT_EQ(a.GetIdentityHash(), HashStringNoCase64("/data/User/Pads/Warm.vlwf"));
    EXPECT_EQ(a.GetNameHash(), HashStringNoCase64("User\\Pads\\Warm"));
    EXPECT_EQ(a.GetContentHash(), 0u);
    // Waveform kinds number the waveform folders, samples the sample folders.
    EXPECT_EQ(a.GetCategory(), 4);
    EXPECT_EQ(b.GetCategory(), 7);
    EXPECT_EQ(library.waveformFolders, 1);
    EXPECT_EQ(library.sampleFolders, 1);
    EXPECT_FALSE(a.IsUnusedAndUnsaved());
}

TEST(ResourceObject, CategoryStaysUnsetWithoutALibraryOrItsFolderNumbers)
{
    SFakeLibrary library;
    // No function set yet: the library's folders cannot be numbered.
    CCountingResource early(0, "Warm", "User\\Pads", AsLibrary(&library), kResourceWavetable, "/w.vlwt");
    EXPECT_EQ(early.GetCategory(), -1);
    SFolderIndexScope folders;
    CCountingResource loose(1, "Warm", "User\\Pads", nullptr, kResourceWavetable, "/w.vlwt");
    EXPECT_EQ(loose.GetCategory(), -1);
    EXPECT_EQ(library.waveformFolders, 0);
}

TEST(ResourceObject, ArchiveMemberIdentity)
{
    CMyArchive archive("/x/Bank.vlar", 0);
    SArchiveEntry inFolder = MakeEntry(&archive, "Pads", "Warm.wav");
    SArchiveEntry atRoot = MakeEntry(&archive, "", "Warm.wav");
    SFolderIndexScope folders;
    SFakeLibrary library;
    CCountingResource a(0, "Warm", "Pads", AsLibrary(&library), kResourceSample, &inFolder);
    CCountingResource b(1, "Warm", "", AsLibrary(&library), kResourceSample, &atRoot);
    EXPECT_STREQ(a.GetPath(), "");
    // The fake knows no sample folder called "Pads", so a lookup would give -1 as well.
    EXPECT_EQ(a.GetCategory(), -1);
    // The resource keeps the caller's pointer, not a copy, so the entry must outlive it.
    EXPECT_EQ(a.GetArchiveEntry(), &inFolder);
    // The identity is the archive path, "!", then folder, backslash and the entry's name with its
    // extension. At the root the backslash is dropped too.
    EXPECT_EQ(a.GetIdentityHash(), HashStringNoCase64("/x/Bank.vlar!Pads\\Warm.wav"));
    EXPECT_EQ(b.GetIdentityHash(), HashStringNoCase64("/x/Bank.vlar!Warm.wav"));
}

TEST(ResourceObject, TextsAreCutAndHashesIgnoreCase)
{
    const std::string longName(100, 'n');
    const std::string longFolder(300, 'f');
    CCountingResource r(0, longName.c_str(), longFolder.c_str(), nullptr, kResourceSample, "p");
    // Names are cut to 63 characters and folders to 255; longer input is no error.
    EXPECT_EQ(std::strlen(r.GetName()), 63u);
    EXPECT_EQ(std::strlen(r.GetFolder()), 255u);
    CCountingResource upper(0, "WARM", "USER\\PADS", nullptr, kResourceSample, "");
    CCountingResource lower(0, "warm", "user\\pads", nullptr, kResourceSample, "");
    EXPECT_EQ(upper.GetNameHash(), lower.GetNameHash());
    // With an empty folder the hash covers the name alone, without a leading backslash.
    CCountingResource bare(0, "warm", "", nullptr, kResourceSample, "");
    EXPECT_EQ(bare.GetNameHash(), HashStringNoCase64("warm"));
}

TEST(ResourceObject, PlaceholderSharesSourceLockAndSavesIdentity)
{
    // Declared first so that it outlives both resources, which use it through the source.
    CLock lock;
    CCountingResource source(4, "Saw", "User", nullptr, kResourceSingleCycleWaveform, "/u/Saw.vlwf");
    source.SetLock(&lock);
    // A placeholder starts with no index, no identity hash and only a link to its source, so the
    // source must outlive it.
    CCountingResource copy(nullptr, &source, 0);
    EXPECT_EQ(copy.GetIndex(), -1);
    EXPECT_EQ(copy.GetSource(), &source);
    EXPECT_TRUE(copy.IsUnusedAndUnsaved());
    EXPECT_EQ(copy.GetIdentityHash(), 0u);
    copy.Lock(); // the source's lock, entered and left again
    copy.Unlock();
    // Setting the path alone makes it count as stored but leaves the hashes as they were;
    // SetIdentity below replaces path, name, folder and index and computes the hashes anew.
    copy.SetPath("/u/Saw-Edit.vlwf");
    EXPECT_TRUE(copy.IsStoredInLibrary());
    EXPECT_EQ(copy.GetIdentityHash(), 0u); // hashes stay
    copy.SetIdentity("/u/Saw2.vlwf", "Saw2", "User", 9);
    EXPECT_EQ(copy.GetIndex(), 9);
    EXPECT_EQ(copy.GetIdentityHash(), HashStringNoCase64("/u/Saw2.vlwf"));
    EXPECT_EQ(copy.GetNameHash(), HashStringNoCase64("User\\Saw2"));
}

TEST(ResourceObject, WaveformParameterTypesAndPathLikeTexts)
{
    // Indexed by resource kind; kinds 1 and 4 share type 8.
    const int expected[5] = {6, 8, 7, 9, 8};
    for (int kind = 0; kind < 5; ++kind)
    {
        CCountingResource r(0, "a", "", nullptr, kind, "");
        EXPECT_EQ(r.GetWaveformParameterType(), expected[kind]) << kind;
    }
    // Either kind of slash makes a text path-like, but a control character or a byte outside ASCII
    // rules it out even when a backslash is present.
    EXPECT_TRUE(IsPathLike("Factory\\Basic\\Sine"));
    EXPECT_TRUE(IsPathLike("/a/b"));
    EXPECT_FALSE(IsPathLike("Sine"));
    EXPECT_FALSE(IsPathLike("a\\b\x01"));
    EXPECT_FALSE(IsPathLike("caf\xc3\xa9\\b"));
    EXPECT_FALSE(IsPathLike(nullptr));
}

// A sample in an archive is listed under the library's sample folder of its folder, as a file is.
TEST(ResourceObject, ArchiveMemberSampleTakesItsSampleFolder)
{
    // No file exists at this path, yet the folder lookup must still work, since it needs only the
    // folder name.
    CMyArchive archive("/nonexistent/Bank.vlar", 0);
    SArchiveEntry entry = MakeEntry(&archive, "Drums", "Kick.wav");
    SFolderIndexScope folders;
    SFakeLibrary library;
    CSampleData sample(0, "Kick", "Drums", AsLibrary(&library), &entry);
    EXPECT_EQ(sample.GetCategory(), 7);
    EXPECT_EQ(library.sampleFolders, 1);
    EXPECT_EQ(library.waveformFolders, 0);
    // The archive cannot be read: the defaults of an unreadable file.
    EXPECT_EQ(sample.GetFrameCount(), 16384);
}
