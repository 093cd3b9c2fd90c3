/*
 * Keeps named, typed entries in memory and turns them into a little-endian chunk, a header
 * followed by a body, and back. The setters and ParseBody fill m_entries, while m_map leads from a
 * name to its index there. Saving sizes the entries, puts a header into m_buffer and lets
 * Serialize add the body behind it; loading reads a file into the same buffer and hands it to
 * Parse. The current product code decides how wide blob lengths are, so it has to be set before
 * sizes are computed or a body is read. Sizing, writing and parsing share one layout and must
 * change together.
 */
#include "presettree/QVChunkDataParser.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "foundation/ByteOrder.h"
#include "foundation/Files.h"

// Both lists end with 0, which is where SetCodeLists stops. It keeps up to five codes of each, and
// SaveFile falls back on the first.
const uint32_t kVelmoraProductCodes[6] = {MakeFourCC("vl3t"), MakeFourCC("vlst"), MakeFourCC("vl1p"),
                                          MakeFourCC("vp3t"), MakeFourCC("vl3f"), 0};
const uint32_t kVelmoraTypeCodes[6] = {MakeFourCC("vl3r"), MakeFourCC("vlrt"), MakeFourCC("vl1t"),
                                       MakeFourCC("vp3r"), MakeFourCC("vl3F"), 0};

namespace
{
// Names with the prefix stay below this length, so the reader's 255-byte window holds them.
constexpr size_t kMaxNameField = 255;
constexpr uint32_t kMaxLength16 = 0xFFFF;

// Rounds up to a multiple of four: 5 becomes 8, 8 stays 8.
size_t Align4(size_t n) { return (n + 3) & ~size_t(3); }

// Indexed by entry kind, so the order must follow the kind constants. ParseBody's switch maps the
// letters back and must agree.
const char kPrefixLetter[8] = {0, 'f', 'l', 'd', 's', 'c', 'b', 'i'};

FILE* OpenChunkFile(const char* path, const char* mode)
{
    if (!path || !*path)
        return nullptr;
    return OpenStdioFile(path, mode);
}

// Bytes an entry's value takes on disk, padding included.
size_t ValueSize(int kind, size_t length, bool blob32)
{
    switch (kind)
    {
    case kChunkEntryFloat:
    case kChunkEntryInt32:
    case kChunkEntryInt16:
        // A 16-bit integer also takes four bytes, two of them padding.
        return 4;
    case kChunkEntryDouble:
    case kChunkEntryInt64:
        return 8;
    case kChunkEntryString:
        // Two bytes of length, then the text without a terminator: 5 characters take Align4(7) = 8
        // bytes.
        return Align4(length + 2);
    case kChunkEntryBlob:
        // The length field is four or two bytes wide, so 5 bytes of data take 12 or 8.
        return Align4(length + (blob32 ? 4 : 2));
    default:
        return 0;
    }
}
}  // namespace

// Six 32-bit words, then the name length at byte 24 and the name from byte 25; WriteTo must mirror
// these offsets. The caller supplies a full header's worth of bytes, as nothing is checked here.
void SChunkFileHeader::ReadFrom(const uint8_t* b)
{
    totalSize = LoadLittleEndian32(b);
    formatVersion = LoadLittleEndian32(b + 4);
    makerCode = LoadLittleEndian32(b + 8);
    productCode = LoadLittleEndian32(b + 12);
    typeCode = LoadLittleEndian32(b + 16);
    fileTypeCode = LoadLittleEndian32(b + 20);
    nameLength = b[24];
    std::memcpy(name, b + 25, sizeof(name));
}

void SChunkFileHeader::WriteTo(uint8_t* b) const
{
    StoreLittleEndian32(b, totalSize);
    StoreLittleEndian32(b + 4, formatVersion);
    StoreLittleEndian32(b + 8, makerCode);
    StoreLittleEndian32(b + 12, productCode);
    StoreLittleEndian32(b + 16, typeCode);
    StoreLittleEndian32(b + 20, fileTypeCode);
    b[24] = nameLength;
    std::memcpy(b + 25, name, sizeof(name));
}

// Longer names are cut to the field. A name that fills it has no terminator, so readers must go by
// nameLength; shorter ones are padded with zeros.
void SChunkFileHeader::SetName(const char* presetName)
{
    std::memset(name, 0, sizeof(name));
    size_t n = presetName ? std::strlen(presetName) : 0;
    if (n > sizeof(name))
        n = sizeof(name);
    nameLength = uint8_t(n);
    if (n)
        std::memcpy(name, presetName, n);
}

QVChunkDataParser::QVChunkDataParser() : m_buffer(65536, 0) {}

QVChunkDataParser::QVChunkDataParser(const uint32_t* productCodes, const uint32_t* typeCodes, bool partial)
    : QVChunkDataParser()
{
    SetCodeLists(productCodes, typeCodes, partial);
}

// Codes are added to those already held, so a second call extends the lists rather than replacing
// them. The first product code given becomes the current one, and partial selects the file type
// that the loaders will insist on.
void QVChunkDataParser::SetCodeLists(const uint32_t* productCodes, const uint32_t* typeCodes, bool partial)
{
    m_partial = partial;
    m_fileTypeCode = partial ? kChunkFileTypePartial : kChunkFileTypePreset;
    if (productCodes)
    {
        if (productCodes[0])
            m_currentProductCode = productCodes[0];
        for (int i = 0; productCodes[i] && m_productCodeCount < 5; ++i)
            m_productCodes[m_productCodeCount++] = productCodes[i];
    }
    if (typeCodes)
        for (int i = 0; typeCodes[i] && m_typeCodeCount < 5; ++i)
            m_typeCodes[m_typeCodeCount++] = typeCodes[i];
}

void QVChunkDataParser::SetLoadName(const char* text)
{
    m_loadName[0] = 0;
    if (text)
    {
        std::strncpy(m_loadName, text, sizeof(m_loadName) - 1);
        m_loadName[sizeof(m_loadName) - 1] = 0;
    }
}

// Grows to the next multiple of 256 above size and never shrinks: 65600 becomes 65792. Growth may
// move the bytes, so take m_buffer.data() afterwards.
void QVChunkDataParser::EnsureCapacity(int size)
{
    if (size <= int(m_buffer.size()))
        return;
    m_buffer.resize(size_t((size / 256) * 256 + 256), 0);
}

// The map stores indexes rather than pointers, so it stays right when m_entries grows.
QVChunkDataParser::SEntry* QVChunkDataParser::FindEntry(const char* name)
{
    if (!name)
        return nullptr;
    auto it = m_map.find(name);
    return it == m_map.end() ? nullptr : &m_entries[size_t(it->second)];
}

const QVChunkDataParser::SEntry* QVChunkDataParser::FindEntry(const char* name) const
{
    return const_cast<QVChunkDataParser*>(this)->FindEntry(name);
}

// An existing entry comes back with the kind it was first given, whatever kind is asked for.
// Nameless entries are appended each time and left out of the map, so they can't be found again
// and are not written.
QVChunkDataParser::SEntry& QVChunkDataParser::EntryFor(const char* name, int kind)
{
    if (SEntry* e = FindEntry(name))
        return *e;
    SEntry e;
    e.name = name ? name : "";
    e.kind = kind;
    m_entries.push_back(std::move(e));
    if (!m_entries.back().name.empty())
        m_map[m_entries.back().name] = int(m_entries.size() - 1);
    return m_entries.back();
}

void QVChunkDataParser::SetFloat(const char* name, float value)
{
    uint32_t bits;
    // The bit pattern is kept, not a converted number, so GetFloat returns exactly the same value.
    std::memcpy(&bits, &value, 4);
    EntryFor(name, kChunkEntryFloat).slot = bits;
}

void QVChunkDataParser::SetInt(const char* name, int32_t value)
{
    // Sign-extended to fill the slot; Serialize and GetInt take the low 32 bits back, so -1
    // survives the trip.
    EntryFor(name, kChunkEntryInt32).slot = uint64_t(int64_t(value));
}

void QVChunkDataParser::SetDouble(const char* name, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    EntryFor(name, kChunkEntryDouble).slot = bits;
}

void QVChunkDataParser::SetShort(const char* name, int16_t value)
{
    EntryFor(name, kChunkEntryInt16).slot = uint64_t(int64_t(value));
}

void QVChunkDataParser::SetInt64(const char* name, int64_t value)
{
    EntryFor(name, kChunkEntryInt64).slot = uint64_t(value);
}

void QVChunkDataParser::SetString(const char* name, const char* text)
{
    SEntry& e = EntryFor(name, kChunkEntryString);
    // A name that already holds a number keeps it: the stored copy always matches its kind.
    if (e.kind != kChunkEntryString)
        return;
    // Null is stored as an empty text. The terminator is not kept, since the length is written in
    // front of the bytes.
    size_t n = text ? std::strlen(text) : 0;
    e.data.assign(text, text + n);
    e.slot = n;
}

void QVChunkDataParser::SetBlob(const char* name, const void* bytes, int length)
{
    SEntry& e = EntryFor(name, kChunkEntryBlob);
    if (e.kind != kChunkEntryBlob)
        return;
    // Null bytes or a length of zero or less leave an empty blob, which GetBlob still reports as
    // present.
    size_t n = (bytes && length > 0) ? size_t(length) : 0;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    e.data.assign(p, p + n);
    e.slot = n;
}

bool QVChunkDataParser::GetFloat(const char* name, float* out) const
{
    const SEntry* e = FindEntry(name);
    // The kind must match exactly; numbers are not converted between kinds. On failure out stays
    // as it was, which lets a caller put a default there first, as PeekFileHeader does with the
    // 16-bit getter.
    if (!e || e->kind != kChunkEntryFloat || !out)
        return false;
    uint32_t bits = uint32_t(e->slot);
    std::memcpy(out, &bits, 4);
    return true;
}

bool QVChunkDataParser::GetInt(const char* name, int32_t* out) const
{
    const SEntry* e = FindEntry(name);
    if (!e || e->kind != kChunkEntryInt32 || !out)
        return false;
    *out = int32_t(uint32_t(e->slot));
    return true;
}

bool QVChunkDataParser::GetDouble(const char* name, double* out) const
{
    const SEntry* e = FindEntry(name);
    if (!e || e->kind != kChunkEntryDouble || !out)
        return false;
    std::memcpy(out, &e->slot, 8);
    return true;
}

bool QVChunkDataParser::GetShort(const char* name, int16_t* out) const
{
    const SEntry* e = FindEntry(name);
    if (!e || e->kind != kChunkEntryInt16 || !out)
        return false;
    *out = int16_t(uint16_t(e->slot));
    return true;
}

bool QVChunkDataParser::GetInt64(const char* name, int64_t* out) const
{
    const SEntry* e = FindEntry(name);
    if (!e || e->kind != kChunkEntryInt64 || !out)
        return false;
    *out = int64_t(e->slot);
    return true;
}

bool QVChunkDataParser::GetString(const char* name, char* buffer, int size) const
{
    // Emptied first, so a missing name or an entry of another kind reads as an empty text.
    if (buffer && size > 0)
        buffer[0] = 0;
    const SEntry* e = FindEntry(name);
    if (!e || e->kind != kChunkEntryString || !buffer)
        return false;
    size_t n = e->data.size();
    // size includes the terminator: with 64, up to 63 bytes are copied and the rest is cut without
    // notice.
    if (size > 0 && n > size_t(size - 1))
        n = size_t(size - 1);
    if (n)
        std::memcpy(buffer, e->data.data(), n);
    buffer[n] = 0;
    return true;
}

// Hands out a pointer into the entry itself, not a copy, so it must not be used after the entry is
// changed or removed, or after the parser is cleared or parses again.
bool QVChunkDataParser::GetBlob(const char* name, const uint8_t** bytes, int* length) const
{
    if (bytes)
        *bytes = nullptr;
    if (length)
        *length = 0;
    const SEntry* e = FindEntry(name);
    if (!e || e->kind != kChunkEntryBlob)
        return false;
    // An empty blob gets a non-null pointer with length 0, so it can be told from a missing one.
    static const uint8_t kEmpty = 0;
    if (bytes)
        *bytes = e->data.empty() ? &kEmpty : e->data.data();
    if (length)
        *length = int(e->data.size());
    return true;
}

int QVChunkDataParser::FindIndex(const char* name) const
{
    if (!name)
        return -1;
    auto it = m_map.find(name);
    return it == m_map.end() ? -1 : it->second;
}

// The entry is emptied but keeps its place: erasing it would shift the ones behind it and make
// their indexes in m_map wrong. Sizing and writing skip empty names.
bool QVChunkDataParser::Remove(const char* name)
{
    if (!name)
        return false;
    auto it = m_map.find(name);
    if (it == m_map.end())
        return false;
    SEntry& e = m_entries[size_t(it->second)];
    e.name.clear();
    e.data.clear();
    e.data.shrink_to_fit();
    m_map.erase(it);
    return true;
}

// Code lists, the current product code and m_buffer are left alone. Parse depends on the last, as
// the loaders pass it m_buffer itself.
void QVChunkDataParser::Clear()
{
    m_entries.clear();
    m_map.clear();
    m_formatVersion = 1;
    m_lastBodySize = 0;
}

int QVChunkDataParser::GetBodySize() const
{
    // Starts with the four bytes of the body marker.
    size_t size = 4;
    const bool blob32 = BlobLengthIs32();
    for (const SEntry& e : m_entries)
    {
        if (e.name.empty())
            continue;
        // The extra 3 are the prefix letter, the underscore and the terminator. A 16-bit entry
        // "VERS" takes Align4(7) = 8 for the name and 4 for the value, 12 in all.
        size += Align4(e.name.size() + 3) + ValueSize(e.kind, e.data.size(), blob32);
    }
    // -1 when body and header together would not fit an int.
    return size > size_t(std::numeric_limits<int>::max() - kChunkHeaderSize) ? -1 : int(size);
}

// Checks the room before handing over to the other overload. The header must already be in the
// buffer, because its product code decides the blob length width and with it the size.
int QVChunkDataParser::Serialize(uint8_t* buffer, size_t capacity, bool totalIncludesHeader)
{
    if (!buffer || capacity < size_t(kChunkHeaderSize))
        return -333;
    SChunkFileHeader header;
    header.ReadFrom(buffer);
    const uint32_t previous = m_currentProductCode;
    // Swapped in only while the size is worked out, then put back, so a refusal here leaves the
    // parser's product code unchanged.
    m_currentProductCode = header.productCode;
    const int size = GetChunkSize();
    m_currentProductCode = previous;
    if (size < kChunkHeaderSize || size_t(size) > capacity)
        return -333;
    return Serialize(buffer, totalIncludesHeader);
}

// Expects a filled-in header in the buffer and room for the whole chunk; it adds the body and
// corrects the size word. Returns 0, or -333 when the entries can't be stored.
int QVChunkDataParser::Serialize(uint8_t* buffer, bool totalIncludesHeader)
{
    if (!buffer)
        return -333;
    SChunkFileHeader header;
    header.ReadFrom(buffer);
    m_currentProductCode = header.productCode;
    const bool blob32 = BlobLengthIs32();

    // Refuse what the reader could not take back: over-long names and 16-bit lengths.
    for (const SEntry& e : m_entries)
    {
        if (e.name.empty())
            continue;
        if (e.name.size() + 2 >= kMaxNameField)
            return -333;
        if (e.kind == kChunkEntryString && e.data.size() > kMaxLength16)
            return -333;
        if (e.kind == kChunkEntryBlob && !blob32 && e.data.size() > kMaxLength16)
            return -333;
        if (e.kind == kChunkEntryBlob && e.data.size() > size_t(std::numeric_limits<int32_t>::max()))
            return -333;
    }
    int bodySize = GetBodySize();
    if (bodySize < 0)
        return -333;

    uint8_t* body = buffer + kChunkHeaderSize;
    StoreLittleEndian32(body, kChunkBodyMarker);
    size_t p = 4;
    for (const SEntry& e : m_entries)
    {
        if (e.name.empty())
            continue;
        const size_t nameField = Align4(e.name.size() + 3);
        // Clearing the field supplies both the terminator and the padding after the name.
        std::memset(body + p, 0, nameField);
        body[p] = uint8_t(kPrefixLetter[e.kind]);
        body[p + 1] = '_';
        std::memcpy(body + p + 2, e.name.data(), e.name.size());
        p += nameField;
        const size_t valueSize = ValueSize(e.kind, e.data.size(), blob32);
        // Cleared first, so the padding after short values and odd lengths is written as zeros.
        std::memset(body + p, 0, valueSize);
        switch (e.kind)
        {
        case kChunkEntryFloat:
        case kChunkEntryInt32:
            StoreLittleEndian32(body + p, uint32_t(e.slot));
            break;
        case kChunkEntryInt16:
            StoreLittleEndian16(body + p, uint16_t(e.slot));
            break;
        case kChunkEntryDouble:
        case kChunkEntryInt64:
            StoreLittleEndian64(body + p, e.slot);
            break;
        case kChunkEntryString:
            StoreLittleEndian16(body + p, uint16_t(e.data.size()));
            if (!e.data.empty())
                std::memcpy(body + p + 2, e.data.data(), e.data.size());
            break;
        case kChunkEntryBlob:
            if (blob32)
            {
                StoreLittleEndian32(body + p, uint32_t(e.data.size()));
                if (!e.data.empty())
                    std::memcpy(body + p + 4, e.data.data(), e.data.size());
            }
            else
            {
                StoreLittleEndian16(body + p, uint16_t(e.data.size()));
                if (!e.data.empty())
                    std::memcpy(body + p + 2, e.data.data(), e.data.size());
            }
            break;
        default:
            break;
        }
        p += valueSize;
    }
    // Catches a layout change made here but not in GetBodySize or ValueSize.
    if (p != size_t(bodySize))
        return -333;
    m_lastBodySize = bodySize;
    // Written last, once the body is complete. Parse must be given the same totalIncludesHeader to
    // read the size back correctly.
    StoreLittleEndian32(buffer, uint32_t(totalIncludesHeader ? bodySize + kChunkHeaderSize : bodySize));
    return 0;
}

void QVChunkDataParser::KeepEntry(const std::string& name, int kind, uint64_t slot, const uint8_t* data,
                                  size_t length)
{
    const bool counted = kind == kChunkEntryString || kind == kChunkEntryBlob;
    // Nameless entries are never looked up, so each one read is appended.
    auto it = name.empty() ? m_map.end() : m_map.find(name);
    if (it == m_map.end())
    {
        SEntry e;
        e.name = name;
        e.kind = kind;
        e.slot = slot;
        if (counted && length)
            e.data.assign(data, data + length);
        m_entries.push_back(std::move(e));
        if (!name.empty())
            m_map[name] = int(m_entries.size() - 1);
        return;
    }
    // A name met twice: the later value wins; the first entry's kind stays. A text or blob
    // entry keeps a value slot that matches its stored copy.
    SEntry& e = m_entries[size_t(it->second)];
    const bool eCounted = e.kind == kChunkEntryString || e.kind == kChunkEntryBlob;
    if (eCounted)
    {
        // A repeated name with another kind is dropped here, since its value would not match the
        // stored bytes.
        if (e.kind == kind)
        {
            e.data.assign(data, data + length);
            e.slot = length;
        }
        return;
    }
    e.slot = slot;
}

// Walks the body entry by entry and returns 0, or -2 as soon as a field would reach past S.
// Entries met before that are already stored, so Parse clears them on failure.
int QVChunkDataParser::ParseBody(const uint8_t* body, size_t S, bool metadataOnly)
{
    if (S >= 4 && LoadLittleEndian32(body) != kChunkBodyMarker)
        return -2;
    // Nothing beyond the marker counts as a valid body without entries.
    if (S <= 4)
        return 0;
    const bool blob32 = BlobLengthIs32();
    size_t p = 4;
    while (p < S)
    {
        // Name field: prefix and name up to a zero byte, which must lie inside the body.
        const size_t window = std::min(kMaxNameField, S - p);
        const void* zero = std::memchr(body + p, 0, window);
        if (!zero)
            return -2;
        const size_t fullLength = size_t(static_cast<const uint8_t*>(zero) - (body + p));
        std::string name;
        // The first two characters are the kind letter and the underscore; a field with nothing
        // after them gives a nameless entry.
        if (fullLength > 2)
        {
            name.assign(reinterpret_cast<const char*>(body + p + 2), fullLength - 2);
            // Names end at the first blank, so a name padded with blanks is found under its plain
            // form.
            size_t blank = name.find(' ');
            if (blank != std::string::npos)
                name.resize(blank);
        }
        const char letter = fullLength ? char(body[p]) : 0;
        // Values start on a multiple of four counted from the body's start. "s_VERS" at p = 4 has
        // length 6, so its value is at Align4(11) = 12, the same place Serialize puts it.
        const size_t v = Align4(p + fullLength + 1);
        const size_t left = v <= S ? S - v : 0;
        if (v > S)
            return -2;

        int kind = kChunkEntryNone;
        // Stays 0 for text and blobs, which sends them to the branch that reads a length.
        size_t fixed = 0;
        switch (letter)
        {
        case 'i': kind = kChunkEntryInt64; fixed = 8; break;
        case 'd': kind = kChunkEntryDouble; fixed = 8; break;
        case 'f': kind = kChunkEntryFloat; fixed = 4; break;
        case 'l': kind = kChunkEntryInt32; fixed = 4; break;
        case 's': kind = kChunkEntryInt16; fixed = 2; break;
        case 'c': kind = kChunkEntryString; break;
        case 'b': kind = kChunkEntryBlob; break;
        default: break;
        }
        if (kind == kChunkEntryNone)
        {
            // Unknown kind: dropped, reading goes on at the value position.
            p = v;
            continue;
        }

        uint64_t slot = 0;
        const uint8_t* data = nullptr;
        size_t length = 0;
        size_t taken = 0;
        if (fixed)
        {
            if (left < fixed)
                return -2;
            if (kind == kChunkEntryInt64 || kind == kChunkEntryDouble)
                slot = LoadLittleEndian64(body + v);
            else if (kind == kChunkEntryInt32)
                slot = uint64_t(int64_t(int32_t(LoadLittleEndian32(body + v))));
            else if (kind == kChunkEntryFloat)
                slot = LoadLittleEndian32(body + v);
            else
                slot = uint64_t(int64_t(int16_t(LoadLittleEndian16(body + v))));
            // Only two bytes of a 16-bit value have to be present. If its padding is cut off at
            // the end of the body, p passes S and the loop stops.
            taken = fixed == 2 ? 4 : fixed;
        }
        else
        {
            const size_t lengthField = (kind == kChunkEntryBlob && blob32) ? 4 : 2;
            if (left < lengthField)
                return -2;
            length = lengthField == 4 ? LoadLittleEndian32(body + v) : LoadLittleEndian16(body + v);
            // Compared by subtraction, which can't wrap because left was just checked, whereas
            // adding to a huge length could.
            if (length > left - lengthField)
                return -2;
            data = body + v + lengthField;
            slot = length;
            taken = Align4(length + lengthField);
        }

        bool keep = true;
        // Keeps texts and those 16-bit values whose names start with "VERS" or "NKSV". Skipped
        // entries have had their lengths checked all the same, so a damaged body is refused in
        // either mode.
        if (metadataOnly)
            keep = kind == kChunkEntryString ||
                   (kind == kChunkEntryInt16 && (name.rfind("VERS", 0) == 0 || name.rfind("NKSV", 0) == 0));
        if (keep)
            KeepEntry(name, kind, slot, data, length);
        p = v + taken;
    }
    return 0;
}

// Replaces the entries with those in the buffer; the previous ones are gone even if it fails.
// Returns 0 or -2, and the product code found in the header becomes the current one.
int QVChunkDataParser::Parse(const uint8_t* buffer, size_t length, bool metadataOnly, bool totalIncludesHeader)
{
    Clear();
    if (!buffer || length < size_t(kChunkHeaderSize))
        return -2;
    SChunkFileHeader header;
    header.ReadFrom(buffer);
    m_currentProductCode = header.productCode;
    m_formatVersion = int(header.formatVersion);
    size_t total = header.totalSize;
    if (totalIncludesHeader)
    {
        if (total < size_t(kChunkHeaderSize))
            return -2;
        // Brings both ways of counting to the body size alone. The check above keeps this from
        // wrapping.
        total -= size_t(kChunkHeaderSize);
    }
    // The stated size may be smaller than the buffer, in which case the bytes after it are
    // ignored, but not larger.
    if (total > length - size_t(kChunkHeaderSize))
        return -2;
    int result = ParseBody(buffer + kChunkHeaderSize, total, metadataOnly);
    if (result != 0)
    {
        // A refused chunk leaves nothing half-read behind.
        m_entries.clear();
        m_map.clear();
    }
    return result;
}

// Returns 0, -5 when the path is empty or the file can't be opened, and -6 when serialising or
// writing fails. A productCode of 0 takes the first registered product and type codes instead of
// the arguments.
int QVChunkDataParser::SaveFile(const char* path, uint32_t productCode, uint32_t typeCode)
{
    SChunkFileHeader header;
    if (productCode)
    {
        header.productCode = productCode;
        header.typeCode = typeCode;
    }
    else
    {
        header.productCode = m_productCodeCount ? m_productCodes[0] : 0;
        header.typeCode = m_typeCodeCount ? m_typeCodes[0] : 0;
    }
    // Set before GetChunkSize, which sizes blobs by the current product.
    m_currentProductCode = header.productCode;
    m_lastBodySize = 0;
    if (!path || !*path)
        return -5;
    // Serialised whole first, then written beside the file and renamed over it: the old file
    // stays whole until the new bytes are safely on disk.
    const int total = GetChunkSize();
    if (total < kChunkHeaderSize)
        return -6;
    EnsureCapacity(total);
    header.totalSize = uint32_t(total);
    header.formatVersion = 1;
    header.makerCode = m_makerCode;
    header.fileTypeCode = m_fileTypeCode;
    header.nameLength = 0;
    std::memset(header.name, 0, sizeof(header.name));
    // Has to come before Serialize, which reads the product code from these bytes.
    header.WriteTo(m_buffer.data());
    if (Serialize(m_buffer.data(), m_buffer.size(), true) != 0)
        return -6;
    CWholeFileWriter writer(path);
    if (!writer.IsOpen())
        return -5;
    return writer.Write(m_buffer.data(), size_t(total)) && writer.Commit() ? 0 : -6;
}

// With no codes registered nothing is accepted, so SetCodeLists must come before a load.
bool QVChunkDataParser::IsAcceptedProduct(uint32_t code) const
{
    for (int i = 0; i < m_productCodeCount; ++i)
        if (m_productCodes[i] == code)
            return true;
    return false;
}

// Opens, checks and reads a chunk file into the work buffer (steps shared by the loaders).
// Returns the chunk size read (>= 56) or a negative result.
int QVChunkDataParser::ReadFileIntoBuffer(const char* path)
{
    FILE* f = OpenChunkFile(path, "rb");
    if (!f)
        return -5;
    long fileSize = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        fileSize = std::ftell(f);
    if (fileSize < 0 || std::fseek(f, 0, SEEK_SET) != 0)
    {
        std::fclose(f);
        return -5;
    }
    uint8_t raw[kChunkHeaderSize];
    if (fileSize < kChunkHeaderSize || std::fread(raw, 1, kChunkHeaderSize, f) != size_t(kChunkHeaderSize))
    {
        std::fclose(f);
        return -2;
    }
    SChunkFileHeader header;
    header.ReadFrom(raw);
    if (header.totalSize < uint32_t(kChunkHeaderSize) || fileSize > long(std::numeric_limits<int>::max()))
    {
        std::fclose(f);
        return -2;
    }
    // The smaller of the two sizes is read, and the header is changed to match, as Parse would
    // otherwise refuse it. A header stating 4096 in a file of 1000 bytes gives 1000; ParseBody
    // then decides whether what remains is whole.
    const int chunkSize = int(std::min<long>(fileSize, long(header.totalSize)));
    header.totalSize = uint32_t(chunkSize);
    EnsureCapacity(chunkSize);
    // A foreign maker code gives -1, apart from the -2 for a wrong product, file type or size, so
    // callers can tell them apart.
    if (header.makerCode != m_makerCode)
    {
        std::fclose(f);
        return -1;
    }
    if (!IsAcceptedProduct(header.productCode) || header.fileTypeCode != m_fileTypeCode)
    {
        std::fclose(f);
        return -2;
    }
    // Stored from the struct rather than from raw, so the adjusted size reaches the buffer.
    header.WriteTo(m_buffer.data());
    m_currentProductCode = header.productCode;
    const size_t rest = size_t(chunkSize - kChunkHeaderSize);
    const size_t got = rest ? std::fread(m_buffer.data() + kChunkHeaderSize, 1, rest, f) : 0;
    std::fclose(f);
    if (got != rest)
        return -5;
    return chunkSize;
}

// Without decode the bytes stay raw in m_buffer and the earlier entries remain, although the
// current product code already follows the file.
int QVChunkDataParser::LoadFile(const char* path, bool decode, bool metadataOnly)
{
    const int size = ReadFileIntoBuffer(path);
    if (size < 0)
        return size;
    if (!decode)
        return 0;
    return Parse(m_buffer.data(), size_t(size), metadataOnly, true);
}

// Loads the file in metadata mode, so this parser's earlier entries are lost. Null outputs are
// skipped; the text buffers must have the sizes used below, from 32 for presetId up to 4096 for
// description. If the file can't be read or is not accepted, the outputs are left untouched.
int QVChunkDataParser::PeekFileHeader(const char* path, int16_t* version, char* presetId, int64_t* hash,
                                      int16_t* nksVersion, char* author, char* company, char* bank,
                                      char* description, char* category1, char* category2,
                                      char* attributes, uint32_t* productCode)
{
    const int size = ReadFileIntoBuffer(path);
    if (size < 0)
        return size;
    // The result is returned only at the end, so after a refused body the outputs still get their
    // defaults or empty texts.
    const int parsed = Parse(m_buffer.data(), size_t(size), true, true);
    if (version)
    {
        *version = 71;
        GetShort("VERS", version);
    }
    if (presetId)
        GetString("PRID", presetId, 32);
    if (hash)
    {
        *hash = 0;
        GetInt64("HASH", hash);
    }
    if (nksVersion)
    {
        *nksVersion = 10;
        GetShort("NKSV", nksVersion);
    }
    // Each size must match the buffer the caller provides, as GetString fills up to that many
    // bytes.
    struct { const char* name; char* out; int size; } texts[] = {
        {"PAUT", author, 64},      {"PCMP", company, 64},     {"PBNK", bank, 64},
        {"PDES", description, 4096}, {"PCT1", category1, 1024}, {"PCT2", category2, 1024},
        {"PATT", attributes, 1024},
    };
    for (auto& t : texts)
        if (t.out)
            GetString(t.name, t.out, t.size);
    if (productCode)
        *productCode = m_currentProductCode;
    return parsed;
}

// Reads just the header and accepts whatever codes it holds, so a caller can find out what a file
// is before choosing a parser. Outputs may be null and are zeroed first, so they hold 0 when -5 is
// returned.
int PeekChunkFileCodes(const char* path, uint32_t* maker, uint32_t* product, uint32_t* type, uint32_t* fileType)
{
    uint32_t* outs[4] = {maker, product, type, fileType};
    for (uint32_t* o : outs)
        if (o)
            *o = 0;
    FILE* f = OpenChunkFile(path, "rb");
    if (!f)
        return -5;
    uint8_t raw[kChunkHeaderSize];
    const size_t got = std::fread(raw, 1, kChunkHeaderSize, f);
    std::fclose(f);
    if (got != size_t(kChunkHeaderSize))
        return -5;
    SChunkFileHeader h;
    h.ReadFrom(raw);
    if (maker) *maker = h.makerCode;
    if (product) *product = h.productCode;
    if (type) *type = h.typeCode;
    if (fileType) *fileType = h.fileTypeCode;
    return 0;
}
