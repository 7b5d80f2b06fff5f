#include "profile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "textconv.h"

#if defined(_WIN32)
#include <cwchar>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace sysprofile {

namespace {

struct Entry {
    std::wstring key;
    std::wstring value;
};

struct Section {
    std::wstring name;
    std::vector<Entry> entries;
};

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\v' || c == L'\f' || c == L'\r' || c == L'\n';
}

std::wstring_view Trim(std::wstring_view s)
{
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

wchar_t Fold(wchar_t c)
{
    if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c - L'A' + L'a');
    if (c < 0x80) return c;
    return static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
}

bool SameName(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

std::wstring DecodeUtf16(std::string_view bytes, bool bigEndian)
{
    std::wstring out;
    out.reserve(bytes.size() / 2);
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0));
    }
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if constexpr (sizeof(wchar_t) == 2) {
            if (cp >= 0x10000) {
                out.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
                out.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
                continue;
            }
        }
        out.push_back(static_cast<wchar_t>(cp));
    }
    return out;
}

std::wstring Decode(std::string_view bytes)
{
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return textconv::FromUtf8(bytes.substr(3));
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return DecodeUtf16(bytes.substr(2), false);
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return DecodeUtf16(bytes.substr(2), true);
    return textconv::FromUtf8(bytes);
}

std::wstring_view Unquote(std::wstring_view v)
{
    if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

std::vector<Section> Parse(std::string_view bytes)
{
    const std::wstring text = Decode(bytes);
    std::vector<Section> sections;
    Section* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of(L"\r\n", pos);
        if (end == std::wstring::npos) end = text.size();
        std::wstring_view line = Trim(std::wstring_view(text).substr(pos, end - pos));
        pos = end + 1;
        if (end < text.size() && text[end] == L'\r' && pos < text.size() && text[pos] == L'\n') ++pos;

        if (line.empty() || line.front() == L';') continue;
        // The name runs to the last ']'; a '[' line without one is no header.
        const size_t close = line.rfind(L']');
        if (line.front() == L'[' && close != std::wstring_view::npos) {
            sections.push_back(Section{std::wstring(Trim(line.substr(1, close - 1))), {}});
            current = &sections.back();
            continue;
        }
        const size_t eq = line.find(L'=');
        if (!current || eq == std::wstring_view::npos) continue;
        current->entries.push_back(
            Entry{std::wstring(Trim(line.substr(0, eq))), std::wstring(Unquote(Trim(line.substr(eq + 1))))});
    }
    return sections;
}

const Section* FindSection(const std::vector<Section>& sections, std::wstring_view name)
{
    for (const Section& s : sections)
        if (SameName(s.name, name)) return &s;
    return nullptr;
}

const std::wstring* FindValue(const std::vector<Section>& sections, LPCWSTR section, LPCWSTR key)
{
    const Section* s = FindSection(sections, Trim(section));
    if (!s) return nullptr;
    const std::wstring_view wanted = Trim(key);
    for (const Entry& e : s->entries)
        if (SameName(e.key, wanted)) return &e.value;
    return nullptr;
}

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
// at the very end of the buffer and reports nSize-2.
DWORD CopyList(const std::vector<std::wstring_view>& names, LPWSTR out, DWORD nSize, DWORD& error)
{
    if (nSize < 2) {
        out[0] = L'\0';
        if (!names.empty()) error = ERROR_MORE_DATA;
        return 0;
    }
    size_t pos = 0;
    for (std::wstring_view name : names) {
        if (pos + name.size() + 2 > nSize) {
            // When the previous name took the last places, it is the one cut.
            if (pos < nSize - 2) name.copy(out + pos, nSize - 2 - pos);
            out[nSize - 2] = L'\0';
            out[nSize - 1] = L'\0';
            error = ERROR_MORE_DATA;
            return nSize - 2;
        }
        name.copy(out + pos, name.size());
        pos += name.size();
        out[pos++] = L'\0';
    }
    out[pos] = L'\0';
    if (pos == 0) out[1] = L'\0';
    return static_cast<DWORD>(pos);
}

DWORD ReadString(const std::optional<std::vector<Section>>& sections, LPCWSTR section, LPCWSTR key,
                 LPCWSTR defaultText, LPWSTR out, DWORD nSize, DWORD& error)
{
    if (!out || nSize == 0) return 0;
    static const std::vector<Section> kNone;
    const std::vector<Section>& all = sections ? *sections : kNone;

    if (!section) {
        std::vector<std::wstring_view> names;
        for (const Section& s : all) names.push_back(s.name);
        return CopyList(names, out, nSize, error);
    }
    const Section* found = FindSection(all, Trim(section));
    if (!key && found) {
        std::vector<std::wstring_view> names;
        for (const Entry& e : found->entries) names.push_back(e.key);
        return CopyList(names, out, nSize, error);
    }
    // A missing section gives the default even when its keys were asked for.
    if (key && found) {
        const std::wstring_view wanted = Trim(key);
        for (const Entry& e : found->entries)
            if (SameName(e.key, wanted)) return CopySingle(e.value, out, nSize, error);
    }

    std::wstring_view fallback = defaultText ? std::wstring_view(defaultText) : std::wstring_view();
    while (!fallback.empty() && fallback.back() == L' ') fallback.remove_suffix(1);
    return CopySingle(fallback, out, nSize, error);
}

UINT ReadInt(const std::optional<std::vector<Section>>& sections, LPCWSTR section, LPCWSTR key, INT nDefault)
{
    if (!sections || !section || !key) return static_cast<UINT>(nDefault);
    const std::wstring* value = FindValue(*sections, section, key);
    if (!value || value->empty()) return static_cast<UINT>(nDefault);
    unsigned long long n = 0;
    for (wchar_t c : *value) {
        if (c < L'0' || c > L'9') break;
        n = n * 10 + static_cast<unsigned>(c - L'0');
        if (n > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    return static_cast<UINT>(n);
}

std::optional<std::vector<Section>> ParseOptional(const std::string_view* contents, DWORD& error)
{
    if (!contents) {
        error = ERROR_FILE_NOT_FOUND;
        return std::nullopt;
    }
    return Parse(*contents);
}

#if defined(_WIN32)
using Stat = struct _stat64;
bool StatFile(LPCWSTR fileName, Stat& st) { return ::_wstat64(fileName, &st) == 0; }
bool IsRegular(const Stat& st) { return (st.st_mode & _S_IFMT) == _S_IFREG; }
#else
using Stat = struct stat;
bool IsRegular(const Stat& st) { return S_ISREG(st.st_mode); }
#endif

// What a file that is not a regular one is, for the message.
std::string KindOf(const Stat& st)
{
#if defined(_WIN32)
    if ((st.st_mode & _S_IFMT) == _S_IFDIR) return "it is a folder";
    return "it is a device, not a regular file";
#else
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (S_ISFIFO(st.st_mode)) return "it is a named pipe, not a regular file";
    if (S_ISSOCK(st.st_mode)) return "it is a socket, not a regular file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device, not a regular file";
    return "it is not a regular file";
#endif
}

std::string TooLarge()
{
    return "it is larger than " + std::to_string(kMaxFileBytes / (1024 * 1024)) + " MiB";
}

// Checks an open file before anything is read from it.
FileState CheckOpened(const Stat& st, std::string& reason, DWORD& error)
{
    if (!IsRegular(st)) {
        reason = KindOf(st);
        error = ERROR_ACCESS_DENIED;
        return FileState::Refused;
    }
    if (static_cast<unsigned long long>(st.st_size) > kMaxFileBytes) {
        reason = TooLarge();
        error = ERROR_NOT_ENOUGH_MEMORY;
        return FileState::Refused;
    }
    return FileState::Readable;
}

#if !defined(_WIN32)
// Opening never blocks (a named pipe without a writer, a terminal, a tape):
// the file is looked at before it is read, and only a regular one is read.
int OpenForReading(LPCWSTR fileName, FileState& state, std::string& reason, DWORD& error)
{
    const std::string path = textconv::ToHost(fileName);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        const bool missing = e == ENOENT || e == ENOTDIR;
        state = missing ? FileState::Missing : FileState::Refused;
        error = missing ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
        reason = missing ? "not found" : std::string("it cannot be opened: ") + std::strerror(e);
        return -1;
    }
    Stat st {};
    if (::fstat(fd, &st) != 0) {
        reason = std::string("it cannot be examined: ") + std::strerror(errno);
        error = ERROR_ACCESS_DENIED;
        state = FileState::Refused;
    } else {
        state = CheckOpened(st, reason, error);
    }
    if (state != FileState::Readable) {
        ::close(fd);
        return -1;
    }
    return fd;
}
#endif

std::mutex g_reportedLock;
std::set<std::wstring> g_reported;

// The defaults apply to a file that is missing or refused; a refused one is
// told to the user once, a missing one is the ordinary case and says nothing.
std::optional<std::string> LoadFile(LPCWSTR fileName, DWORD& error)
{
    error = ERROR_FILE_NOT_FOUND;
    if (!fileName || !*fileName) return std::nullopt;
    FileState state = FileState::Readable;
    std::string reason;
    std::string data;
    bool ok = true;
#if defined(_WIN32)
    Stat st {};
    if (!StatFile(fileName, st)) return std::nullopt;
    state = CheckOpened(st, reason, error);
    std::FILE* f = state == FileState::Readable ? ::_wfopen(fileName, L"rb") : nullptr;
    if (state == FileState::Readable && !f) return std::nullopt;
    if (f) {
        char chunk[16384];
        for (;;) {
            const size_t got = std::fread(chunk, 1, sizeof chunk, f);
            data.append(chunk, got);
            if (got < sizeof chunk) {
                if (std::ferror(f)) ok = false;
                break;
            }
            if (data.size() > kMaxFileBytes) break;
        }
        std::fclose(f);
    }
#else
    const int fd = OpenForReading(fileName, state, reason, error);
    if (fd >= 0) {
        char chunk[16384];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                ok = false;
                reason = std::string("it cannot be read: ") + std::strerror(errno);
                state = FileState::Refused;
                error = ERROR_ACCESS_DENIED;
                break;
            }
            if (got == 0) break;
            data.append(chunk, static_cast<size_t>(got));
            if (data.size() > kMaxFileBytes) break;
        }
        ::close(fd);
    }
#endif
    // A file that grew past the limit while it was read.
    if (state == FileState::Readable && ok && data.size() > kMaxFileBytes) {
        state = FileState::Refused;
        reason = TooLarge();
        error = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (state == FileState::Refused) ReportRefused(fileName, reason);
    if (state != FileState::Readable || !ok) return std::nullopt;
    error = 0;
    return data;
}

}  // namespace

UINT GetIntFromBytes(const std::string_view* contents, LPCWSTR section, LPCWSTR key, INT nDefault, DWORD* lastError)
{
    DWORD error = 0;
    const auto sections = ParseOptional(contents, error);
    if (lastError) *lastError = error;
    return ReadInt(sections, section, key, nDefault);
}

DWORD GetStringFromBytes(const std::string_view* contents, LPCWSTR section, LPCWSTR key, LPCWSTR defaultText,
                         LPWSTR out, DWORD nSize, DWORD* lastError)
{
    DWORD error = 0;
    const auto sections = ParseOptional(contents, error);
    const DWORD n = ReadString(sections, section, key, defaultText, out, nSize, error);
    if (lastError) *lastError = error;
    return n;
}

UINT GetInt(LPCWSTR section, LPCWSTR key, INT nDefault, LPCWSTR fileName, DWORD* lastError)
{
    DWORD error = 0;
    const auto data = LoadFile(fileName, error);
    if (!data) {
        if (lastError) *lastError = error;
        return static_cast<UINT>(nDefault);
    }
    const std::string_view view(*data);
    return GetIntFromBytes(&view, section, key, nDefault, lastError);
}

DWORD GetString(LPCWSTR section, LPCWSTR key, LPCWSTR defaultText, LPWSTR out, DWORD nSize, LPCWSTR fileName,
                DWORD* lastError)
{
    DWORD error = 0;
    const auto data = LoadFile(fileName, error);
    if (!data) {
        const DWORD n = ReadString(std::nullopt, section, key, defaultText, out, nSize, error);
        if (lastError) *lastError = error;
        return n;
    }
    const std::string_view view(*data);
    return GetStringFromBytes(&view, section, key, defaultText, out, nSize, lastError);
}

FileState Inspect(LPCWSTR fileName, std::string* reason)
{
    std::string why = "not found";
    FileState state = FileState::Missing;
    DWORD error = 0;
    if (fileName && *fileName) {
#if defined(_WIN32)
        Stat st {};
        if (StatFile(fileName, st)) state = CheckOpened(st, why, error);
#else
        const int fd = OpenForReading(fileName, state, why, error);
        if (fd >= 0) ::close(fd);
#endif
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
    std::fprintf(stderr, "DORV: setting file '%s' not read: %s; the defaults apply\n", textconv::ToHost(name).c_str(),
                 reason.c_str());
}

}  // namespace sysprofile
