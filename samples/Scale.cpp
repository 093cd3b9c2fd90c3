/*
 * Turns a scale, given as cents per degree plus a closing period, into pitch and marker tables for
 * 128 keys, where one semitone is 128 pitch units. The constructor copies the scale and builds one
 * table set for each root key in a fixed range. After that, choosing such a root only moves the
 * current table pointers, while another root is built into one spare set. Key lookups then read
 * the selected markers. A keyboard mapping, when present, replaces the root for the semitone and
 * degree tables, but the snapped table still follows the root.
 */
#include "samples/Scale.h"

#include "foundation/Numeric.h"
#include "foundation/Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Floor division with a non-negative remainder.
inline int FloorDiv(int d, int m)
{
    // Integer division truncates toward zero, so a negative inexact quotient is lowered by one: -1
    // over 12 gives -1, and FloorMod then gives 11. Keys below the root thus land in the period
    // beneath it.
    const int q = d / m;
    return (d % m != 0 && (d < 0) != (m < 0)) ? q - 1 : q;
}

inline int FloorMod(int d, int m)
{
    return d - FloorDiv(d, m) * m;
}

// Pitches past any key anybody plays are held to a range in which the players' interpolation
// between neighbouring keys cannot overflow.
constexpr int64_t kPitchLimit = int64_t(1) << 22;

// trunc((q * period + cents) * 1.28) + root * 128, in single precision as the tables are defined.
inline int32_t Pitch(int q, float period, float cents, int rootKey)
{
    // 100 cents times 1.28 is 128 units. With q 1, a period of 1200, 700 cents and root 60, this
    // is 1900 * 1.28 = 2432, plus 7680, giving 10112, or key 79. The sum is 64-bit so that it
    // can't overflow before the clamp.
    const float x = (static_cast<float>(q) * period + cents) * 1.28f;
    const int64_t p = static_cast<int64_t>(TruncToInt(x)) + static_cast<int64_t>(rootKey) * 128;
    return static_cast<int32_t>(std::clamp<int64_t>(p, -kPitchLimit, kPitchLimit));
}
} // namespace

void SortFloatsAscending(float* values, int n)
{
    // Bubble sort: stable, and n is at most 128.
    for (int pass = 0; pass + 1 < n; ++pass)
        for (int i = 0; i + 1 < n - pass; ++i)
            if (values[i + 1] < values[i])
                std::swap(values[i], values[i + 1]);
}

// Takes ownership of mapping. A non-null cents array must hold one more value than the clamped
// count, because the entry after the last degree is the period.
CScale::CScale(const char* name, const char* category, const char* description, int count, const float* cents,
               int rootNote, SKeyboardMapping* mapping, int keyboardMappingSetting)
    : m_rootNote(rootNote), m_keyboardMappingSetting(keyboardMappingSetting), m_mapping(mapping)
{
    StrCopy(m_name, name ? name : "", 63);
    StrCopy(m_category, category ? category : "", 63);
    StrCopy(m_description, description ? description : "", 127);
    m_count = count < 0 ? 0 : (count > 128 ? 128 : count);
    for (int i = 0; cents && i <= m_count; ++i)
        m_cents[i] = cents[i];
    m_cents[0] = 0.0f;
    m_periodCents = m_cents[m_count];
    for (int i = 0; i < 12; ++i)
        m_semitoneDegreeMap[i] = m_count >= 12 ? i : -1;
    // The map holds semitone slots, not degree numbers. Degrees at 0, 200, 400, 700 and 900 cents
    // claim slots 0, 2, 4, 7 and 9; each gap then copies the slot below, so 5 and 6 become 4.
    if (m_count < 12)
    {
        for (int i = 0; i < m_count; ++i)
        {
            const int slot = TruncToInt(m_cents[i] * 0.01f + 0.49f);
            if (slot >= 0 && slot <= 11)
                m_semitoneDegreeMap[slot] = slot;
        }
        m_semitoneDegreeMap[0] = 0;
        for (int i = 1; i < 12; ++i)
            if (m_semitoneDegreeMap[i] < 0)
                m_semitoneDegreeMap[i] = m_semitoneDegreeMap[i - 1];
    }
    // Build reads the count, cents, period and mapping, so all of them must be set by now. The
    // extra last set is the spare for roots outside the range.
    m_tables = new STables[kRootKeys + 1];
    for (int i = 0; i < kRootKeys; ++i)
        Build(m_tables[i], kFirstRootKey + i);
    std::memcpy(&m_tables[kRootKeys], &m_tables[0], sizeof(STables));
}

CScale::~CScale()
{
    delete m_mapping;
    delete[] m_tables;
}

// Moves a key down to the nearest slot the scale uses, counted from the root's pitch class. With
// the slots 0, 2, 4, 7 and 9 and root 62, key 61 is 59 above base 2: octave 4, slot 11, which maps
// to 9 and returns 59.
int CScale::QuantizeKey(int key, int rootKey) const
{
    if (m_count >= 12)
        return key;
    // Floored division: keys below the root fall into the octave below, never a negative slot.
    const int base = ((rootKey % 12) + 12) % 12;
    const int d = key - base;
    const int octave = (d >= 0 ? d / 12 : -((-d + 11) / 12));
    const int semitone = d - octave * 12;
    return octave * 12 + m_semitoneDegreeMap[semitone] + base;
}

// Clamps a root outside the range to its nearest end, unlike BuildKeyTables, which computes that
// root exactly. The reference lives only as long as the scale.
const CScale::STables& CScale::TablesOf(int rootKey) const
{
    return m_tables[std::clamp(rootKey, kFirstRootKey, kFirstRootKey + kRootKeys - 1) - kFirstRootKey];
}

void CScale::BuildKeyTables(int rootKey)
{
    if (rootKey == m_rootKey && m_tablesValid)
        return;
    m_tablesValid = false;
    m_rootKey = rootKey;
    const STables* t;
    if (rootKey >= kFirstRootKey && rootKey < kFirstRootKey + kRootKeys)
        t = &m_tables[rootKey - kFirstRootKey];
    else
    {
        // A root no instance passes: its own set, rebuilt in place.
        Build(m_tables[kRootKeys], rootKey);
        t = &m_tables[kRootKeys];
    }
    // These pointers alias m_tables and own nothing. Those into the spare set see its contents
    // change when another out-of-range root is built.
    m_semitoneTable = t->semitone;
    m_degreeTable = t->degree;
    m_snappedTable = t->snapped;
    m_semitoneMarkers = t->semitoneMarkers;
    m_degreeMarkers = t->degreeMarkers;
    m_tablesValid = true;
}

void CScale::SetRootKey(int rootKey)
{
    if (rootKey != m_rootKey)
        BuildKeyTables(rootKey);
}

// Mode 1 on a scale of at most 12 degrees returns the semitone slot, 0 to 11, or -1 if no degree
// sits there. Otherwise the result is 0 on keys that play degree 0 and -1 elsewhere.
int CScale::GetMappedKey(int key, int mode) const
{
    if (key < 0 || key > 127 || !m_semitoneMarkers)
        return -1;
    return m_count <= 12 && mode == 1 ? m_semitoneMarkers[key] : m_degreeMarkers[key];
}

void CScale::Build(STables& t, int rootKey) const
{
    const int count = m_count;
    const float period = m_periodCents;
    if (count < 1)
    {
        // No degrees: nothing to table but equal temperament.
        for (int n = 0; n < 128; ++n)
        {
            t.semitone[n] = t.degree[n] = t.snapped[n] = n * 128;
            t.semitoneMarkers[n] = t.degreeMarkers[n] = -1;
        }
        return;
    }
    if (count == 128)
    {
        // Key by key, without a root.
        for (int n = 0; n < 128; ++n)
        {
            // Here the cents count from key 0, so 6900 cents gives 8832, which is key 69.
            t.semitone[n] = t.degree[n] = t.snapped[n] = Pitch(0, 0.0f, m_cents[n], 0);
            t.semitoneMarkers[n] = t.degreeMarkers[n] = -1;
        }
        return;
    }
    if (m_mapping)
    {
        // The mapping's middle key is the root; a map size of 0 steps one degree per key.
        const int size = m_mapping->mapSize > 0 ? std::min(m_mapping->mapSize, kMaxKeyboardMapEntries) : count;
        const int middle = m_mapping->middleNote;
        // Entries outside 0 to count are clamped, so a negative one plays degree 0 and one equal
        // to count plays the period.
        auto degreeOf = [&](int r) { return m_mapping->mapSize > 0 ? std::clamp(m_mapping->entries[r], 0, count) : r; };
        // The reference key sounds at the reference frequency (against A4 = 440 Hz, so the A4
        // reference setting still moves the whole tuning); without a usable frequency the middle
        // key keeps its equal-tempered pitch.
        float offset = 0.0f;
        const float frequency = m_mapping->referenceFrequency;
        if (std::isfinite(frequency) && frequency > 0.0f)
        {
            const int reference = std::clamp(m_mapping->referenceNote, -1000000, 1000000);
            const int q = FloorDiv(reference - middle, size);
            const float referenceCents = static_cast<float>(q) * period + m_cents[degreeOf(FloorMod(reference - middle, size))];
            // Cents above key 0 for the wanted frequency. With middle 60, reference 69 and twelve
            // equal degrees, 440 Hz gives 6900 - 900 - 6000 = 0, while 432 Hz shifts every key by
            // about -31.8 cents.
            const double wanted = 6900.0 + 1200.0 * std::log2(double(frequency) / 440.0);
            offset = static_cast<float>(wanted - double(referenceCents) - 100.0 * middle);
        }
        for (int n = 0; n < 128; ++n)
        {
            const int q = FloorDiv(n - middle, size);
            const int r = FloorMod(n - middle, size);
            const int degree = degreeOf(r);
            t.semitone[n] = t.degree[n] = Pitch(q, period, m_cents[degree] + offset, middle);
            t.semitoneMarkers[n] = -1;
            t.degreeMarkers[n] = degree == 0 ? 0 : -1;
        }
    }
    else
    {
        // One key per degree.
        for (int n = 0; n < 128; ++n)
        {
            const int q = FloorDiv(n - rootKey, count);
            const int r = FloorMod(n - rootKey, count);
            t.degree[n] = Pitch(q, period, m_cents[r], rootKey);
            t.degreeMarkers[n] = r == 0 ? 0 : -1;
        }
        // Twelve keys per period: close degrees merged, then placed on semitone slots.
        float sorted[129];
        std::memcpy(sorted, m_cents, sizeof(float) * static_cast<size_t>(count + 1));
        // Only the degrees are sorted; the period stays at index count.
        SortFloatsAscending(sorted, count);
        float merged[129];
        int mergedCount = 0;
        merged[mergedCount++] = sorted[0];
        for (int i = 1; i <= count;)
        {
            // Neighbours at most 20 cents apart merge in pairs: 386 and 400 become 393. The last
            // entry has no neighbour and is averaged with itself, which leaves it unchanged and
            // avoids reading past the end.
            const float next = i + 1 <= count ? sorted[i + 1] : sorted[i];
            if (next - sorted[i] <= 20.0f)
            {
                merged[mergedCount++] = (sorted[i] + next) * 0.5f;
                i += 2;
            }
            else
            {
                merged[mergedCount++] = sorted[i];
                i += 1;
            }
        }
        const int last = mergedCount - 1;
        int slotEntry[13];
        bool taken[13] = {};
        std::fill(slotEntry, slotEntry + 13, -1);
        slotEntry[0] = 0;
        slotEntry[12] = last;
        taken[0] = taken[12] = true;
        for (int k = 1; k <= last; ++k)
        {
            // Rounds to the nearest slot, and a degree whose slot is taken moves up one: 110 and
            // 140 cents both round to 1, so the second goes to 2. A period of 1200 finds slot 12
            // already taken and is skipped, since that slot was preset to the last entry.
            int s = TruncToInt(merged[k] * 0.01f + 0.48999998f);
            if (s < 1)
                s = 1;
            else if (s <= 12 && taken[s])
                s += 1;
            if (s > 12)
                continue;
            slotEntry[s] = k;
            taken[s] = true;
        }
        float slotCents[13];
        slotCents[0] = merged[0];
        int u = 0;
        for (int j = 1; j <= 12; ++j)
        {
            if (!taken[j])
                continue;
            const float e = merged[slotEntry[j]];
            const float from = slotCents[u];
            // Empty slots are spaced evenly between their taken neighbours: with 400 cents at slot
            // 4 and 700 at slot 7, slots 5 and 6 get 500 and 600. Slot 12 is always taken, so no
            // slot is left unset.
            for (int x = u + 1; x <= j; ++x)
                slotCents[x] = from + static_cast<float>(x - u) * (e - from) / static_cast<float>(j - u);
            u = j;
        }
        for (int n = 0; n < 128; ++n)
        {
            const int q = FloorDiv(n - rootKey, 12);
            const int p = FloorMod(n - rootKey, 12);
            t.semitone[n] = Pitch(q, period, slotCents[p], rootKey);
            t.semitoneMarkers[n] = taken[p] ? p : -1;
        }
    }
    BuildSnapped(t, rootKey);
}

// Builds twelve keys per period like the semitone table, but an empty slot repeats the degree
// below instead of interpolating. With degrees at 400 and 700 cents, slots 5 and 6 both sound 400.
void CScale::BuildSnapped(STables& t, int rootKey) const
{
    const int count = m_count;
    float sorted[129];
    std::memcpy(sorted, m_cents, sizeof(float) * static_cast<size_t>(count + 1));
    SortFloatsAscending(sorted, count);
    float snap[13];
    bool filled[13] = {};
    int previousSlot = 0;
    float previousCents = m_cents[0];
    for (int i = 0; i <= count; ++i)
    {
        const float b = sorted[i];
        int j = TruncToInt(b * 0.01f);
        // Rounds to the nearest slot, with an exact half staying down: 150 cents goes to slot 1
        // and 151 to slot 2. If two degrees share a slot, the higher one stays.
        if (static_cast<double>(b) - static_cast<double>(j) * 100.0 > 50.0)
            ++j;
        // Degrees below the root have no slot of their own: they are dropped.
        if (j < 0)
            continue;
        for (int x = std::max(previousSlot, 0); x < j && x <= 12; ++x)
        {
            snap[x] = previousCents;
            filled[x] = true;
        }
        if (j <= 12)
        {
            snap[j] = b;
            filled[j] = true;
        }
        previousSlot = j;
        previousCents = b;
    }
    // Slots past the last degree below the period keep the degree below them.
    float carry = m_cents[0];
    for (int x = 0; x <= 12; ++x)
    {
        if (filled[x])
            carry = snap[x];
        else
            snap[x] = carry;
    }
    for (int n = 0; n < 128; ++n)
    {
        const int q = FloorDiv(n - rootKey, 12);
        const int p = FloorMod(n - rootKey, 12);
        t.snapped[n] = Pitch(q, m_periodCents, snap[p], rootKey);
    }
}

// The size is checked first because it bounds the loop over the entries. An entry equal to
// noteCount is accepted, as it selects the period, and a size of 0 passes with no entries read.
bool IsKeyboardMappingUsable(const SKeyboardMapping& mapping, int noteCount)
{
    if (mapping.mapSize < 0 || mapping.mapSize > kMaxKeyboardMapEntries)
        return false;
    for (int i = 0; i < mapping.mapSize; ++i)
        if (mapping.entries[i] < 0 || mapping.entries[i] > noteCount)
            return false;
    return mapping.formalOctaveDegree >= 0 && mapping.formalOctaveDegree <= noteCount;
}
