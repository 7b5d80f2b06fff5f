/*
 * Turns successive views of removable units into drive letters and volume broadcasts.
 * Tracker::Update compares each view with m_units, announcing removals and freeing letters first,
 * then giving letters through ChooseLetter to units that now hold a medium and recording them in
 * m_rememberedLetters; both kinds of event come back as records made by Broadcast. LetterOf,
 * LetterMask, DriveTypeOf, LogicalDrives and DriveType all read the same map, so they reflect the
 * last Update.
 */
#include "volumes.h"

#include <cstring>
#include <set>

namespace volumes {

namespace {

constexpr int kFirstLetter = 3;  // D: A to C belong to floppies and the system drive
constexpr int kLastLetter = 25;  // Z

// No letter (-1) gives mask 0; letters run only to 25, inside a 32-bit DWORD.
DWORD MaskOf(int letter) { return letter < 0 ? 0u : (1u << letter); }

}  // namespace

sys::DeviceChange Broadcast(UINT eventType, DWORD unitMask, WORD flags)
{
    sys::DeviceChange change;
    change.nEventType = eventType;
    // Value-initialised, so dbcv_reserved and any padding are zero before the bytes are copied
    // into change.data.
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = unitMask;
    volume.dbcv_flags = flags;
    std::memcpy(change.data, &volume, sizeof volume);
    change.dataSize = sizeof volume;
    return change;
}

// ---- Bookkeeping ------------------------------------------------------------

int Tracker::LetterOf(const std::string& key) const
{
    const auto it = m_units.find(key);
    return it == m_units.end() ? -1 : it->second.letter;
}

DWORD Tracker::LetterMask() const
{
    DWORD mask = 0;
    // Units holding D (3) and F (5) give 0x8 | 0x20 = 0x28; units without a letter add nothing.
    for (const auto& [name, held] : m_units) mask |= MaskOf(held.letter);
    return mask;
}

UINT Tracker::DriveTypeOf(int letter) const
{
    // The letter >= 0 test keeps a query for -1 from matching units that hold no letter.
    for (const auto& [name, held] : m_units)
        if (letter >= 0 && held.letter == letter) return held.isCdRom ? DRIVE_CDROM : DRIVE_REMOVABLE;
    return DRIVE_NO_ROOT_DIR;
}

int Tracker::ChooseLetter(const std::string& identity) const
{
    // Tiers in order: the identity's old letter if free; else the lowest of D to Z neither held
    // nor remembered for another identity; else the lowest free one; else -1. With D held and E
    // remembered for an absent unit, a new unit gets F.
    std::set<int> taken;
    for (const auto& [name, held] : m_units)
        if (held.letter >= 0) taken.insert(held.letter);
    const auto remembered = m_rememberedLetters.find(identity);
    if (remembered != m_rememberedLetters.end() && !taken.count(remembered->second)) return remembered->second;

    std::set<int> promised;
    for (const auto& [other, letter] : m_rememberedLetters)
        if (other != identity) promised.insert(letter);
    for (int letter = kFirstLetter; letter <= kLastLetter; ++letter)
        if (!taken.count(letter) && !promised.count(letter)) return letter;
    for (int letter = kFirstLetter; letter <= kLastLetter; ++letter)
        if (!taken.count(letter)) return letter;
    return -1;
}

// First view: "sdb" with a medium gets D silently. Next view without it: a removal with mask 0x8.
// Next with a medium: D is remembered and free, so an arrival with mask 0x8 and DBTF_MEDIA.
std::vector<sys::DeviceChange> Tracker::Update(const std::vector<Unit>& now)
{
    std::vector<sys::DeviceChange> changes;
    const bool announce = m_started;
    m_started = true;

    // Removals first, so a unit swapped for another frees its letter in time.
    for (auto it = m_units.begin(); it != m_units.end();) {
        const Unit* seen = nullptr;
        // A unit matches by key, and counts as the same only if its identity matches too, so a key
        // reused by another unit is one going and one arriving.
        for (const auto& unit : now)
            if (unit.key == it->first) seen = &unit;
        Held& held = it->second;
        const bool sameUnit = seen && seen->identity == held.identity;
        // The removal carries the old letter before it is cleared; the entry stays while its unit
        // remains empty. Remembered letters are never cleared.
        if (held.hasMedia && (!sameUnit || !seen->hasMedia)) {
            if (announce) changes.push_back(Broadcast(DBT_DEVICEREMOVECOMPLETE, MaskOf(held.letter), 0));
            held.hasMedia = false;
            held.letter = -1;
        }
        if (!sameUnit)
            it = m_units.erase(it);
        else
            ++it;
    }

    for (const auto& unit : now) {
        auto it = m_units.find(unit.key);
        // After the removal pass any entry found belongs to the same unit, so only a medium put
        // into a unit already known gets DBTF_MEDIA.
        const bool knownEmpty = it != m_units.end();
        if (!knownEmpty) it = m_units.emplace(unit.key, Held{unit.identity, false, -1, unit.isCdRom}).first;
        Held& held = it->second;
        if (!unit.hasMedia || held.hasMedia) continue;
        held.hasMedia = true;
        held.letter = ChooseLetter(unit.identity);
        // With D to Z all taken the letter is -1: nothing is remembered and the arrival goes out
        // with mask 0.
        if (held.letter >= 0) m_rememberedLetters[unit.identity] = held.letter;
        // A unit that was there without a medium has had one put in.
        if (announce)
            changes.push_back(
                Broadcast(DBT_DEVICEARRIVAL, MaskOf(held.letter), knownEmpty ? WORD{DBTF_MEDIA} : WORD{0}));
    }
    return changes;
}

// Bit 2 (C) is always set: with D held the result is 0x4 | 0x8 = 0xC.
DWORD LogicalDrives(const Tracker& tracker) { return (1u << 2) | tracker.LetterMask(); }

UINT DriveType(const Tracker& tracker, LPCWSTR root)
{
    if (root == nullptr) return DRIVE_FIXED;  // the current directory's drive
    const wchar_t letter = root[0];
    if (letter == L'\0') return DRIVE_NO_ROOT_DIR;
    // Only "X:", "X:\" and "X:/" pass; "X:\dir" fails at its fourth character. Each check stops at
    // the first null.
    const bool rootForm = root[1] == L':' && (root[2] == L'\\' || root[2] == L'/' || root[2] == L'\0') &&
                          (root[2] == L'\0' || root[3] == L'\0');
    if (!rootForm) return DRIVE_NO_ROOT_DIR;
    int index = -1;
    if (letter >= L'A' && letter <= L'Z') index = letter - L'A';
    if (letter >= L'a' && letter <= L'z') index = letter - L'a';
    if (index < 0) return DRIVE_NO_ROOT_DIR;
    // A and B are never given by the tracker, so they come back DRIVE_NO_ROOT_DIR.
    if (index == 2) return DRIVE_FIXED;
    return tracker.DriveTypeOf(index);
}

}  // namespace volumes
