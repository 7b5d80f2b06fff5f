#include "profile.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "notice.h"
#include "profilefile.h"
#include "textconv.h"
#include "wintext.h"

namespace sysprofile {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A wide blank is only ever one of the ASCII ones.
std::wstring_view TrimWide(std::wstring_view s)
{
    auto blank = [](wchar_t c) { return c < 0x80 && IsBlank(static_cast<char>(c)); };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// A name from the file (UTF-8) against the wide one asked for. Names are
// nearly always ASCII, which decodes to itself; anything else is decoded.
bool SameName(std::string_view stored, std::wstring_view wanted)
{
    for (char c : stored) {
        if (static_cast<unsigned char>(c) >= 0x80) return wintext::SameNoCase(textconv::FromUtf8(stored), wanted);
    }
    if (stored.size() != wanted.size()) return false;
    for (size_t i = 0; i < stored.size(); ++i)
        if (wintext::Upcase(static_cast<wchar_t>(stored[i])) != wintext::Upcase(wanted[i])) return false;
    return true;
}

std::string_view Unquote(std::string_view v)
{
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// The text of a setting file as UTF-8. Every character that shapes the
// file (brackets, '=', ';', quotes, blanks, line ends) is ASCII, and an
// ASCII byte is never part of a longer UTF-8 sequence, so the lines can be
// cut in the bytes and only the names and values asked for are decoded.
std::string TextOf(std::string bytes)
{
    auto starts = [&](unsigned char a, unsigned char b) {
        return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == a && static_cast<unsigned char>(bytes[1]) == b;
    };
    if (starts(0xEF, 0xBB) && bytes.size() >= 3 && static_cast<unsigned char>(bytes[2]) == 0xBF) return bytes.erase(0, 3);
    if (starts(0xFF, 0xFE) || starts(0xFE, 0xFF))
        return textconv::ToUtf8(textconv::FromUtf16(std::string_view(bytes).substr(2), bytes[0] == '\xFE'));
    return bytes;
}

// A setting file parsed once: where each section header and each key line
// starts, as offsets into the text, so that a large file of short lines
// costs a few bytes a line beyond its text.
class Document {
public:
    explicit Document(std::string bytes) : m_text(TextOf(std::move(bytes)))
    {
        const std::string_view text(m_text);
        // Offsets are 32 bits: the files read are limited to kMaxFileBytes.
        const size_t size = std::min<size_t>(text.size(), std::numeric_limits<uint32_t>::max());
        bool inSection = false;
        size_t pos = 0;
        while (pos < size) {
            size_t end = text.find_first_of("\r\n", pos);
            if (end == std::string_view::npos || end > size) end = size;
            const std::string_view raw = text.substr(pos, end - pos);
            const std::string_view line = Trim(raw);
            const size_t begin = pos + static_cast<size_t>(line.data() - raw.data());
            pos = end + 1;
            if (end < size && text[end] == '\r' && pos < size && text[pos] == '\n') ++pos;

            if (line.empty() || line.front() == ';') continue;
            // The name runs to the last ']'; a '[' line without one is no header.
            if (line.front() == '[' && line.rfind(']') != std::string_view::npos) {
                m_sections.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(m_entries.size())});
                inSection = true;
                continue;
            }
            const size_t eq = line.find('=');
            if (!inSection || eq == std::string_view::npos) continue;
            m_entries.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(begin + eq)});
        }
        // Kept for the whole run: no room to grow.
        m_entries.shrink_to_fit();
        m_sections.shrink_to_fit();
    }

    size_t SectionCount() const { return m_sections.size(); }
    std::string_view SectionName(size_t s) const
    {
        const std::string_view line = Trim(LineAt(m_sections[s].header));
        return Trim(line.substr(1, line.rfind(']') - 1));
    }
    // The first section of that name; SectionCount() when there is none.
    size_t FindSection(std::wstring_view name) const
    {
        for (size_t s = 0; s < m_sections.size(); ++s)
            if (SameName(SectionName(s), name)) return s;
        return m_sections.size();
    }

    // Entries of section s: [First(s), Last(s)).
    size_t First(size_t s) const { return m_sections[s].firstEntry; }
    size_t Last(size_t s) const { return s + 1 < m_sections.size() ? m_sections[s + 1].firstEntry : m_entries.size(); }
    std::string_view Key(size_t e) const
    {
        return Trim(std::string_view(m_text).substr(m_entries[e].begin, m_entries[e].eq - m_entries[e].begin));
    }
    std::string_view Value(size_t e) const { return Unquote(Trim(LineAt(m_entries[e].eq + 1))); }
    // The value of the first such key of the section; null when there is none.
    std::optional<std::string_view> Find(std::wstring_view section, std::wstring_view key) const
    {
        const size_t s = FindSection(section);
        if (s == SectionCount()) return std::nullopt;
        for (size_t e = First(s); e < Last(s); ++e)
            if (SameName(Key(e), key)) return Value(e);
        return std::nullopt;
    }

private:
    std::string_view LineAt(size_t pos) const
    {
        const std::string_view text(m_text);
        const size_t end = text.find_first_of("\r\n", pos);
        return text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    }

    struct SectionPos {
        uint32_t header;      // its '['
        uint32_t firstEntry;  // its first key line in m_entries
    };
    struct EntryPos {
        uint32_t begin;  // the line's first character
        uint32_t eq;     // its first '='
    };
    std::string m_text;
    std::vector<SectionPos> m_sections;
    std::vector<EntryPos> m_entries;
};

DWORD CopySingle(std::wstring_view value, LPWSTR out, DWORD nSize, DWORD& error)
{
    if (value.size() >= nSize) {
        value = value.substr(0, nSize - 1);
        error = ERROR_MORE_DATA;
    }
    value.copy(out, value.size());
    out[value.size()] = L'\0';
    return static_cast<DWORD>(value.size());
}

// Windows lists as "a\0b\0\0"; a list that does not fit ends in two nulls
// at the very end of the buffer and reports nSize-2. `name(i)` gives the
// i-th of `count` names, decoded only when it is copied.
template <class NameOf>
DWORD CopyList(size_t count, NameOf name, LPWSTR out, DWORD nSize, DWORD& error)
{
    if (nSize < 2) {
        out[0] = L'\0';
        if (count) error = ERROR_MORE_DATA;
        return 0;
    }
    size_t pos = 0;
    for (size_t i = 0; i < count; ++i) {
        const std::wstring text = textconv::FromUtf8(name(i));
        if (pos + text.size() + 2 > nSize) {
            // When the previous name took the last places, it is the one cut.
            if (pos < nSize - 2) text.copy(out + pos, nSize - 2 - pos);
            out[nSize - 2] = L'\0';
            out[nSize - 1] = L'\0';
            error = ERROR_MORE_DATA;
            return nSize - 2;
        }
        text.copy(out + pos, text.size());
        pos += text.size();
        out[pos++] = L'\0';
    }
    out[pos] = L'\0';
    if (pos == 0) out[1] = L'\0';
    return static_cast<DWORD>(pos);
}

DWORD ReadString(const Document* doc, LPCWSTR section, LPCWSTR key, LPCWSTR defaultText, LPWSTR out, DWORD nSize,
                 DWORD& error)
{
    if (!out || nSize == 0) return 0;
    static const Document kNone{std::string()};
    const Document& all = doc ? *doc : kNone;

    if (!section)
        return CopyList(all.SectionCount(), [&](size_t s) { return all.SectionName(s); }, out, nSize, error);
    const size_t found = all.FindSection(TrimWide(section));
    const bool bFound = found < all.SectionCount();
    if (!key && bFound)
        return CopyList(all.Last(found) - all.First(found), [&](size_t i) { return all.Key(all.First(found) + i); },
                        out, nSize, error);
    // A missing section gives the default even when its keys were asked for.
    if (key && bFound) {
        if (const auto value = all.Find(TrimWide(section), TrimWide(key)))
            return CopySingle(textconv::FromUtf8(*value), out, nSize, error);
    }

    std::wstring_view fallback = defaultText ? std::wstring_view(defaultText) : std::wstring_view();
    while (!fallback.empty() && fallback.back() == L' ') fallback.remove_suffix(1);
    return CopySingle(fallback, out, nSize, error);
}

UINT ReadInt(const Document* doc, LPCWSTR section, LPCWSTR key, INT nDefault)
{
    if (!doc || !section || !key) return static_cast<UINT>(nDefault);
    const auto value = doc->Find(TrimWide(section), TrimWide(key));
    if (!value || value->empty()) return static_cast<UINT>(nDefault);
    // Digits are ASCII, so the leading ones can be read from the bytes.
    unsigned long long n = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') break;
        n = n * 10 + static_cast<unsigned>(c - '0');
        if (n > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    return static_cast<UINT>(n);
}

std::unique_ptr<Document> ParseOptional(const std::string_view* contents, DWORD& error)
{
    if (!contents) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    return std::make_unique<Document>(std::string(*contents));
}

std::string TooLarge()
{
    return "it is larger than " + std::to_string(kMaxFileBytes / (1024 * 1024)) + " MiB";
}

std::mutex g_reportedLock;
std::set<std::wstring> g_reported;

// The last file read, parsed: a run asks one file for one key at a time, and
// each ask only looks whether the file is still the same.
struct LastRead {
    std::wstring name;
    FileIdentity identity;
    std::shared_ptr<const Document> doc;
};
std::mutex g_lastLock;
LastRead g_last;

// The defaults apply to a file that is missing or refused; a refused one is
// told to the user once, a missing one is the ordinary case and says nothing.
std::shared_ptr<const Document> Load(LPCWSTR fileName, DWORD& error)
{
    error = ERROR_FILE_NOT_FOUND;
    if (!fileName || !*fileName) return nullptr;
    HostFile file(fileName);
    std::string reason = file.Reason();
    FileState state = file.State();
    error = file.Error();
    if (state == FileState::Readable && file.Identity().size > kMaxFileBytes) {
        state = FileState::Refused;
        reason = TooLarge();
        error = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (state == FileState::Readable) {
        {
            std::lock_guard<std::mutex> guard(g_lastLock);
            if (g_last.doc && g_last.name == fileName && g_last.identity == file.Identity()) return g_last.doc;
        }
        std::string data;
        if (!file.ReadAll(data, kMaxFileBytes)) {
            state = file.State();
            reason = file.Reason();
            error = file.Error();
        } else if (data.size() > kMaxFileBytes) {
            // It grew past the limit while it was read.
            state = FileState::Refused;
            reason = TooLarge();
            error = ERROR_NOT_ENOUGH_MEMORY;
        } else {
            auto doc = std::make_shared<const Document>(std::move(data));
            if (file.Settled()) {
                std::lock_guard<std::mutex> guard(g_lastLock);
                g_last = {fileName, file.Identity(), doc};
            }
            return doc;
        }
    }
    if (state == FileState::Refused) ReportRefused(fileName, reason);
    return nullptr;
}

}  // namespace

bool HostFile::ReadAll(std::string& data, size_t limit)
{
    data.clear();
    if (m_handle == -1) return false;
    // The size seen when it was opened, and a byte more to notice that it grew.
    data.resize(static_cast<size_t>(std::min<unsigned long long>(m_identity.size, limit)) + 1);
    size_t have = 0;
    for (;;) {
        if (have == data.size()) {
            if (have > limit) break;
            data.resize(std::min(have * 2, limit + 1));
        }
        size_t got = 0;
        if (!ReadSome(data.data() + have, data.size() - have, got)) {
            data.clear();
            return false;
        }
        if (got == 0) break;
        have += got;
    }
    data.resize(have);
    return true;
}

UINT GetIntFromBytes(const std::string_view* contents, LPCWSTR section, LPCWSTR key, INT nDefault, DWORD* lastError)
{
    DWORD error = 0;
    const auto doc = ParseOptional(contents, error);
    if (lastError) *lastError = error;
    return ReadInt(doc.get(), section, key, nDefault);
}

DWORD GetStringFromBytes(const std::string_view* contents, LPCWSTR section, LPCWSTR key, LPCWSTR defaultText,
                         LPWSTR out, DWORD nSize, DWORD* lastError)
{
    DWORD error = 0;
    const auto doc = ParseOptional(contents, error);
    const DWORD n = ReadString(doc.get(), section, key, defaultText, out, nSize, error);
    if (lastError) *lastError = error;
    return n;
}

UINT GetInt(LPCWSTR section, LPCWSTR key, INT nDefault, LPCWSTR fileName, DWORD* lastError)
{
    DWORD error = 0;
    const auto doc = Load(fileName, error);
    if (lastError) *lastError = error;
    return ReadInt(doc.get(), section, key, nDefault);
}

DWORD GetString(LPCWSTR section, LPCWSTR key, LPCWSTR defaultText, LPWSTR out, DWORD nSize, LPCWSTR fileName,
                DWORD* lastError)
{
    DWORD error = 0;
    const auto doc = Load(fileName, error);
    const DWORD n = ReadString(doc.get(), section, key, defaultText, out, nSize, error);
    if (lastError) *lastError = error;
    return n;
}

void Preload(LPCWSTR fileName)
{
    DWORD error = 0;
    Load(fileName, error);
}

FileState Inspect(LPCWSTR fileName, std::string* reason)
{
    std::string why = "not found";
    FileState state = FileState::Missing;
    if (fileName && *fileName) {
        HostFile file(fileName);
        state = file.State();
        why = file.Reason();
        if (state == FileState::Readable && file.Identity().size > kMaxFileBytes) {
            state = FileState::Refused;
            why = TooLarge();
        }
    }
    if (reason) *reason = state == FileState::Readable ? std::string() : why;
    return state;
}

void ReportRefused(LPCWSTR fileName, const std::string& reason)
{
    const std::wstring name = fileName ? fileName : L"";
    {
        std::lock_guard<std::mutex> guard(g_reportedLock);
        if (!g_reported.insert(name).second) return;
    }
    sysnotice::Write("setting file '" + textconv::ToHost(name) + "' not read: " + reason + "; the defaults apply");
}

}  // namespace sysprofile
