/*
 * Keeps the identity and lifetime of a library resource. The constructors and SetIdentity store
 * the texts first and then derive hashes and category from the stored copies, so that order
 * matters. A library file is identified by its path, an archive member by its archive key, while
 * the name hash covers folder and name. AddReference and Release drive the virtual Load, Prepare
 * and Unload that derived classes fill in.
 */
#include "samples/ResourceObject.h"

#include "foundation/Archive.h"
#include "foundation/Hash.h"
#include "foundation/Lock.h"
#include "foundation/RegistrationHooks.h"
#include "foundation/Text.h"

#include <atomic>
#include <cstring>

bool IsPathLike(const char* text)
{
    if (!text)
        return false;
    bool separator = false;
    for (int i = 0; i < 256 && text[i]; ++i)
    {
        // Read as signed, bytes from 0x80 up turn negative, so this one test rejects them together
        // with control characters.
        const signed char c = static_cast<signed char>(text[i]);
        if (c < 32)
            return false;
        if (c == '/' || c == '\\')
            separator = true;
    }
    return separator;
}

void CResourceObject::MakeFolderAndName(const char* folder, const char* name, char out[256])
{
    // Terminated first, because with a null or empty folder the name is appended straight to this
    // buffer.
    out[0] = 0;
    if (folder && folder[0])
    {
        StrCopy(out, folder, 255);
        StrAppend(out, "\\", 255);
    }
    StrAppend(out, name, 255);
}

void CResourceObject::MakeArchiveKey(const SArchiveEntry* entry, char* out, int32_t size)
{
    if (!out || size <= 0)
        return;
    out[0] = 0;
    if (!entry)
        return;
    const int32_t limit = size - 1;
    if (entry->archive)
        StrCopy(out, entry->archive->GetPath(), limit);
    StrAppend(out, "!", limit);
    // The entry's fields have a fixed size and may be filled to the last byte; a zeroed copy one
    // byte longer is always terminated.
    char folder[sizeof(entry->folder) + 1] = {};
    std::memcpy(folder, entry->folder, sizeof(entry->folder));
    if (folder[0])
    {
        StrAppend(out, folder, limit);
        StrAppend(out, "\\", limit);
    }
    char name[sizeof(entry->name) + 1] = {};
    std::memcpy(name, entry->name, sizeof(entry->name));
    StrAppend(out, name, limit);
}

CResourceObject::CResourceObject(int32_t index, const char* name, const char* folder, IResourceLibrary* manager,
                                 int32_t kind, const char* path)
    : m_Index(index), m_Kind(kind), m_StoredInLibrary(1), m_Manager(manager)
{
    StrCopy(m_Name, name, 63);
    StrCopy(m_Folder, folder, 255);
    StrCopy(m_Path, path, 511);
    m_IdentityHash = HashStringNoCase64(m_Path);
    UpdateNameHash();
    UpdateCategory();
}

CResourceObject::CResourceObject(int32_t index, const char* name, const char* folder, IResourceLibrary* manager,
                                 int32_t kind, SArchiveEntry* entry)
    : m_Index(index), m_Kind(kind), m_StoredInLibrary(1), m_Manager(manager), m_ArchiveEntry(entry)
{
    StrCopy(m_Name, name, 63);
    StrCopy(m_Folder, folder, 255);
    char key[1024];
    MakeArchiveKey(entry, key, sizeof(key));
    m_IdentityHash = HashStringNoCase64(key);
    UpdateNameHash();
}

CResourceObject::CResourceObject(IResourceLibrary* manager, CResourceObject* source, int32_t storedInLibrary)
    : m_StoredInLibrary(storedInLibrary), m_Manager(manager), m_Source(source)
{
    // The lock is borrowed from the source and is not deleted here.
    if (source)
        m_Lock = source->m_Lock;
}

void CResourceObject::UpdateNameHash()
{
    // Two files in different places with equal folder and name texts share this hash; their paths
    // tell them apart in the identity hash.
    char text[256];
    MakeFolderAndName(m_Folder, m_Name, text);
    m_NameHash = HashStringNoCase64(text);
}

namespace
{
std::atomic<PFNResourceFolderIndex> g_FolderIndex{nullptr};
}

void SetResourceFolderIndexFunction(PFNResourceFolderIndex function)
{
    g_FolderIndex.store(function, std::memory_order_release);
    NoteRegistrationHook(kHookResourceFolderIndex, function != nullptr);
}

void CResourceObject::UpdateCategory()
{
    // Without a manager or a registered function the category keeps its present value.
    const PFNResourceFolderIndex folderIndex = g_FolderIndex.load(std::memory_order_acquire);
    if (!m_Manager || !folderIndex)
        return;
    if (m_Kind == kResourceSingleCycleWaveform || m_Kind == kResourceWavetable)
        m_Category = folderIndex(m_Manager, m_Folder, false);
    else if (m_Kind == kResourceSfzFile || m_Kind == kResourceSample)
        m_Category = folderIndex(m_Manager, m_Folder, true);
}

void CResourceObject::AddReference()
{
    if (m_ReferenceCount != 0)
    {
        ++m_ReferenceCount;
        return;
    }
    // Loading runs while the count is still 0. The count is a plain integer, so callers on several
    // threads must serialize their calls.
    Load();
    Prepare(false);
    m_ReferenceCount = 1;
}

void CResourceObject::Release()
{
    // A release while pinned is not counted down, so the reference it stood for remains.
    if (m_Pinned || m_ReferenceCount <= 0)
        return;
    if (--m_ReferenceCount == 0)
        Unload();
}

void CResourceObject::Lock()
{
    if (m_Lock)
        m_Lock->Enter();
}

void CResourceObject::Unlock()
{
    if (m_Lock)
        m_Lock->Leave();
}

void CResourceObject::UpdateHash()
{
    // The identity follows folder and name here, not the path, and the content hash returns to 0.
    UpdateNameHash();
    m_IdentityHash = m_NameHash;
    m_ContentHash = 0;
}

void CResourceObject::SetPath(const char* path)
{
    StrCopy(m_Path, path, 511);
    // Marks the object as saved, so IsUnusedAndUnsaved no longer reports it.
    m_StoredInLibrary = 1;
}

void CResourceObject::SetIdentity(const char* path, const char* name, const char* folder, int32_t index)
{
    m_Index = index;
    m_StoredInLibrary = 1;
    StrCopy(m_Path, path, 511);
    StrCopy(m_Name, name, 63);
    StrCopy(m_Folder, folder, 255);
    UpdateNameHash();
    m_IdentityHash = HashStringNoCase64(m_Path);
    UpdateCategory();
}

int32_t CResourceObject::GetWaveformParameterType() const
{
    // Kind 1 has no enumerator but shares result 8 with wavetables; a kind outside 0 to 4 gives 0.
    switch (m_Kind)
    {
    case 0:
        return 6;
    case 1:
        return 8;
    case 2:
        return 7;
    case 3:
        return 9;
    case 4:
        return 8;
    default:
        return 0;
    }
}
