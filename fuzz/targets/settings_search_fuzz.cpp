// Where the settings are looked for, with any paths and environment and any
// set of files present or refused. The file chosen is --config when given,
// else the first place that applies and has something there; the installed
// program never looks in its own folder; --help tells what the run does.
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "startup.h"
#include "textconv.h"

namespace {

// Host bytes, mostly path-like.
std::wstring Place(fuzz::Input& in)
{
    const std::vector<uint8_t> bytes = in.Sized(40);
    return textconv::FromHost(std::string(bytes.begin(), bytes.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    startup::SettingsPlaces places;
    places.configOption = Place(in);
    places.exePath = Place(in);
    places.installedBinDir = Place(in);
    places.xdgConfigHome = Place(in);
    places.home = Place(in);
    places.systemFile = Place(in);
    const uint8_t present = in.U8();
    const uint8_t refused = in.U8();

    std::vector<std::wstring> asked;
    const startup::SettingsSearch search = startup::FindSettings(places, [&](const std::wstring& path) {
        FUZZ_CHECK(!path.empty());
        const unsigned bit = 1u << (asked.size() % 8);
        asked.push_back(path);
        startup::FileLook look;
        look.bExists = (present & bit) != 0;
        if (look.bExists && (refused & bit)) look.refused = "it is a named pipe, not a regular file";
        return look;
    });

    FUZZ_CHECK(search.candidates.size() == 4);
    FUZZ_CHECK(search.candidates[0].path == places.configOption);
    FUZZ_CHECK(search.candidates[3].path == places.systemFile);
    int first = places.configOption.empty() ? -1 : 0;
    for (size_t i = 0; i < search.candidates.size() && first < 0; ++i)
        if (search.candidates[i].bExists) first = static_cast<int>(i);
    FUZZ_CHECK(search.nChosen == first);
    const std::wstring& beside = search.candidates[1].path;
    if (!beside.empty()) FUZZ_CHECK(beside.size() >= 4 && beside.compare(beside.size() - 4, 4, L".ini") == 0);

    // Valid UTF-8 for the terminal, whatever bytes the names hold.
    const std::string text = startup::SettingsSearchText(search);
    FUZZ_CHECK(textconv::ToUtf8(textconv::FromUtf8(text)) == text);
    // Its last line says what the run does (a name with a line break in it
    // would blur the lines).
    for (const startup::SettingsCandidate& c : search.candidates)
        if (c.path.find(L'\n') != std::wstring::npos) return 0;
    const bool reads = first >= 0 && search.candidates[static_cast<size_t>(first)].bExists &&
                       search.candidates[static_cast<size_t>(first)].refused.empty();
    const size_t last = text.rfind('\n', text.size() - 2) + 1;
    FUZZ_CHECK((text.compare(last, 15, "This run reads ") == 0) == reads);
    return 0;
}
