/*
 * Parses the command line and writes the help texts, both from the one option table. ParseOptions
 * matches each argument through Match, sets a switch's flag or hands a value to the option's
 * taking function, and only then checks how the options combine. UsageText builds the synopsis
 * lines and the option list from the same table, in its order. FindSettings lists the places a
 * setting file may be, asks the caller's look function about each and picks the first that
 * applies; SettingsSearchText turns that result into text.
 */
#include "startup.h"

#include <algorithm>

#include "dorv_camera.h"
#include "notice.h"
#include "profile.h"
#include "progfile.h"
#include "textconv.h"

namespace startup {

void ReportUnreadableConfig(const Options& opts)
{
    std::string why;
    // Inspect sorts the file into missing, refused or readable and fills `why` for a refusal; a
    // readable file is not mentioned at all.
    switch (sysprofile::Inspect(opts.configPath.c_str(), &why)) {
    case sysprofile::FileState::Missing:
        sysnotice::Write("setting file '" + opts.configArg + "' not found; the defaults apply");
        break;
    case sysprofile::FileState::Refused: sysprofile::ReportRefused(opts.configPath.c_str(), why); break;
    case sysprofile::FileState::Readable: break;
    }
}

namespace {

// A path option: as given, for messages, and as the system's text.
bool TakePath(const std::string& value, const char* pszMissing, std::string& arg, std::wstring& path,
              std::string& error)
{
    // Match gives an empty value when none follows, so an empty one is taken as missing.
    if (value.empty()) {
        error = pszMissing;
        return false;
    }
    arg = value;
    path = textconv::FromHost(value);
    return true;
}

bool TakeWait(Options& opts, const std::string& value, std::string& error)
{
    if (value.empty()) {
        error = "option '--wait' needs a number of seconds";
        return false;
    }
    // Whole seconds, up to a day; leading zeros change nothing.
    const size_t nSignificant = std::min(value.find_first_not_of('0'), value.size() - 1);
    const std::string digits = value.substr(nSignificant);
    // The length test runs before stoi, so stoi never sees a number too large for an int;
    // "000086400" passes as 86400, "86401", "-5" and "1.5" are refused.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(digits) > 86400) {
        error = "option '--wait' needs a number of seconds from 0 to 86400, not '" + value + "'";
        return false;
    }
    opts.nWaitSeconds = std::stoi(digits);
    opts.bWait = true;
    return true;
}

// The form bits under short names, for the table and the synopsis lines.
constexpr unsigned kStay = OptionSpec::STAY, kOnce = OptionSpec::ONCE, kList = OptionSpec::LIST,
                   kInfo = OptionSpec::INFO, kService = OptionSpec::SERVICE;

}  // namespace

const std::vector<OptionSpec>& OptionTable()
{
    // Each entry names the option, its alias, its value's name, its forms, the flag a switch sets,
    // the function that takes a value, and the help text; the order here is the order of the
    // synopsis and of the option list.
    static const std::vector<OptionSpec> table = {
        {"--simulate", nullptr, nullptr, kStay | kOnce | kList | kService, &Options::bSimulate, nullptr,
         "run against a simulated machine with one camera attached"},
        {"--console", nullptr, nullptr, kStay, &Options::bConsole, nullptr,
         "no window: show the clock and status lines on the terminal"},
        {"--hidden", nullptr, nullptr, kStay, &Options::bHidden, nullptr,
         "keep the window hidden, as with Show=0 (the camera is\nstill set)"},
        {"--config", nullptr, "FILE", kStay | kOnce | kList, nullptr,
         [](Options& o, const std::string& v, std::string& e) {
             // configArg keeps the text as typed for messages; configPath is the same path as the
             // system's wide text.
             return TakePath(v, "option '--config' needs a file", o.configArg, o.configPath, e);
         },
         "read the settings from FILE only"},
        {"--device", nullptr, "PATH", kStay | kOnce | kList, nullptr,
         [](Options& o, const std::string& v, std::string& e) {
             return TakePath(v, "option '--device' needs a device node", o.deviceArg, o.devicePath, e);
         },
         "Linux: only the storage unit whose node is PATH (its SCSI\n"
         "generic node /dev/sgN or its whole-disk node /dev/sdX);\n"
         "no other unit is opened, listed or reported; a node not\n"
         "there yet is waited for as any camera is. Refused on\n"
         "Windows, where the program finds the camera itself"},
        {"--once", nullptr, nullptr, kOnce, &Options::bOnce, nullptr,
         "find the camera, send the date and time once, print the\n"
         "status line and exit: 0 sent and accepted, 1 no camera\n"
         "found, 3 a camera was found but its authorization or the\n"
         "send failed, 4 a matching unit could not be opened (the\n"
         "message names it), 2 bad usage, 5 standard output could\n"
         "not be written"},
        {"--wait", nullptr, "SECONDS", kOnce, nullptr, TakeWait,
         "with --once: wait up to SECONDS for a camera (default 0)"},
        {"--list", nullptr, nullptr, kList, &Options::bList, nullptr,
         "list the attached USB mass-storage units, one a line:\n"
         "vendor, product, revision, serial, path and verdict"},
        {"--service", nullptr, nullptr, kService, &Options::bService, nullptr,
         "Windows: run as the DORV service under the Service Control\n"
         "Manager (the installer registers it). Refused on Linux, where\n"
         "the service is dorv@.service"},
        {"--help", "-h", nullptr, kInfo, &Options::bHelp, nullptr, "show this text"},
        {"--version", nullptr, nullptr, kInfo, &Options::bVersion, nullptr, "show the version"},
    };
    return table;
}

namespace {

// The entry that argument i names, with its value taken ("NAME VALUE" or
// "NAME=VALUE"; a missing value is an empty one, which each option refuses
// in its own words).
const OptionSpec* Match(const std::vector<std::string>& args, size_t& i, std::string& value)
{
    const std::string& a = args[i];
    for (const OptionSpec& spec : OptionTable()) {
        if (!spec.pszValue) {
            if (a == spec.pszName || (spec.pszAlias && a == spec.pszAlias)) return &spec;
            continue;
        }
        const std::string name = spec.pszName;
        if (a == name) {
            // The next argument is taken whatever it is and i steps past it, so the loop in
            // ParseOptions does not read it again: "--config --once" makes "--once" the file.
            value = i + 1 < args.size() ? args[++i] : std::string();
            return &spec;
        }
        // "--wait=30" gives "30" and "--wait=" an empty value; a switch written with "=" matches
        // nothing and is an unknown option.
        if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
            value = a.substr(name.size() + 1);
            return &spec;
        }
    }
    return nullptr;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options& opts, std::string& error)
{
    std::string value;
    bool bBeyondService = false;  // an option the service form does not take
    for (size_t i = 0; i < args.size(); ++i) {
        const OptionSpec* spec = Match(args, i, value);
        if (!spec) {
            error = "unknown option '" + args[i] + "'";
            return false;
        }
        // Only --simulate and --service carry the service bit, so any other option marks the run
        // as beyond the service form.
        if (!(spec->nForms & kService)) bBeyondService = true;
        // A switch given twice stays set; a value given twice is overwritten, so the last one
        // counts.
        if (spec->pFlag) opts.*(spec->pFlag) = true;
        if (spec->pfnTake && !spec->pfnTake(opts, value, error)) return false;
    }
    // The combinations are checked after the loop, so the order of the options does not matter.
    if (opts.bOnce && opts.bList) {
        error = "options '--once' and '--list' exclude each other";
        return false;
    }
    // The service reads only the settings beside the program.
    if (opts.bService && bBeyondService) {
        error = "option '--service' goes with '--simulate' only";
        return false;
    }
    // bWait is set only by TakeWait, once a valid value has been taken.
    if (opts.bWait && !opts.bOnce) {
        error = "option '--wait' goes with '--once'";
        return false;
    }
    return true;
}

namespace {

std::string OptionForm(const OptionSpec& spec)
{
    // "--wait SECONDS" for an option with a value, "--once" for a switch.
    return spec.pszValue ? std::string(spec.pszName) + " " + spec.pszValue : std::string(spec.pszName);
}

// One synopsis line: the options of a form, in the table's order, the
// form's own option first.
std::string SynopsisLine(const std::string& program, unsigned nForm, const char* pszLead)
{
    std::string line = program;
    if (pszLead) line += std::string(" ") + pszLead;
    // The lead option is left out of the brackets so it is not repeated: the --once line reads
    // "DORV --once [--simulate] [--config FILE] [--device PATH] [--wait SECONDS]".
    for (const OptionSpec& spec : OptionTable())
        if ((spec.nForms & nForm) && !(pszLead && OptionForm(spec) == pszLead)) line += " [" + OptionForm(spec) + "]";
    return line + "\n";
}

}  // namespace

std::string UsageText(const std::string& program)
{
    // The seven spaces before each later synopsis line match the width of "Usage: ", so the
    // program names line up.
    std::string text = "Usage: " + SynopsisLine(program, kStay, nullptr) + "       " +
                       SynopsisLine(program, kInfo, nullptr) + "       " + SynopsisLine(program, kOnce, "--once") +
                       "       " + SynopsisLine(program, kList, "--list") + "       " +
                       SynopsisLine(program, kService, "--service") +
                       "\n"
                       "Keeps the clock of the DORV video camera right: finds the camera among the\n"
                       "attached USB mass-storage units and sends it the local date and time on\n"
                       "every timer tick. A connected camera that is unplugged ends the program.\n"
                       "\n"
                       "Options:\n";
    for (const OptionSpec& spec : OptionTable()) {
        std::string head = "  " + OptionForm(spec);
        if (spec.pszAlias) head += std::string(", ") + spec.pszAlias;
        const std::string help = spec.pszHelp;
        size_t nFrom = 0;
        // A do-while, so even an empty help gives one line. Every head is padded to column 19 with
        // at least one space after it, and later lines start with an empty head padded the same
        // way: "  --config FILE" (15 characters) gets four spaces.
        do {
            const size_t nEnd = help.find('\n', nFrom);
            const std::string part = help.substr(nFrom, nEnd == std::string::npos ? std::string::npos : nEnd - nFrom);
            head.resize(std::max<size_t>(head.size() + 1, 19), ' ');
            text += head + part + "\n";
            head.clear();
            nFrom = nEnd == std::string::npos ? std::string::npos : nEnd + 1;
        } while (nFrom != std::string::npos);
    }
    return text +
           "\n"
           "Settings (section [AppConfig] of the setting file):\n"
           "  Show=1                   0 hides the window; the camera is still set\n"
           "  SendDateTimeCycle=1000   milliseconds between two sends\n"
           "  PID=" DORV_CAMERA_PRODUCT "         product text of the camera\n"
           "  VID=" DORV_CAMERA_VENDOR "                 vendor text of the camera\n"
           "  AlignToSecond=0          1: send just after the turn of each second, so\n"
           "                           the camera's second starts on time\n"
           "  TimeZone=local           local, UTC, +HH:MM or -HH:MM: the time sent\n"
           "  AllCameras=0             1: set every accepted camera on each tick\n"
           "Section [UsbLib]: AccessCode, the USB library's internal-mode access code.\n"
           "\n"
           "Keys on a terminal: q or Escape quit, Enter closes.\n"
           "With --simulate: " +
           DemoKeysText() +
           " unplugs the simulated\n"
           "camera, or plugs it back in.\n";
}


namespace {

std::wstring FolderOf(const std::wstring& path)
{
    // Either kind of separator counts: "/opt/dorv/bin/DORV" gives "/opt/dorv/bin", "/DORV" keeps
    // the root "/", and "DORV" gives empty.
    size_t n = path.find_last_of(L"\\/");
    if (n == std::wstring::npos) return std::wstring();
    return n == 0 ? path.substr(0, 1) : path.substr(0, n);
}

// Only '/' is stripped and a lone "/" stays: "/usr/bin//" becomes "/usr/bin".
std::wstring WithoutTrailingSlashes(std::wstring path)
{
    while (path.size() > 1 && path.back() == L'/') path.pop_back();
    return path;
}

}  // namespace

SettingsSearch FindSettings(const SettingsPlaces& places, const std::function<FileLook(const std::wstring&)>& look)
{
    SettingsSearch search;
    // The --config place is always the first candidate, empty when the option was not given.
    search.candidates.push_back({"--config FILE", places.configOption});

    // The installed program never reads a file in the system's program
    // folder; a copy anywhere else reads the one beside it.
    std::wstring beside;
    // The folders are compared as plain text after trailing slashes are removed, so differently
    // written paths to the same folder count as different; an empty exePath makes this place not
    // apply.
    if (!places.exePath.empty() &&
        (places.installedBinDir.empty() ||
         WithoutTrailingSlashes(FolderOf(places.exePath)) != WithoutTrailingSlashes(places.installedBinDir)))
        beside = progfile::SettingsFileBeside(places.exePath);
    search.candidates.push_back({"beside the executable", beside});

    // A relative $XDG_CONFIG_HOME is invalid and ignored, as the base
    // directory rules say.
    std::wstring config;
    // A relative $HOME is ignored as well: "/home/u" gives "/home/u/.config/dorv/DORV.ini", and
    // with neither value usable the place does not apply.
    if (!places.xdgConfigHome.empty() && places.xdgConfigHome[0] == L'/')
        config = WithoutTrailingSlashes(places.xdgConfigHome);
    else if (!places.home.empty() && places.home[0] == L'/')
        config = WithoutTrailingSlashes(places.home) + L"/.config";
    search.candidates.push_back(
        {"$XDG_CONFIG_HOME/dorv/DORV.ini", config.empty() ? std::wstring() : config + L"/dorv/DORV.ini"});
    // The system file is labelled by its own path in UTF-8.
    search.candidates.push_back({textconv::ToUtf8(places.systemFile), places.systemFile});

    // Every candidate with a path is looked at, even after one is chosen, so the help can show the
    // state of each; a refusal is kept only for a file that exists.
    for (size_t i = 0; i < search.candidates.size(); ++i) {
        SettingsCandidate& c = search.candidates[i];
        if (!c.path.empty()) {
            FileLook found = look(c.path);
            c.bExists = found.bExists;
            c.refused = found.bExists ? std::move(found.refused) : std::string();
        }
        // --config is taken as given, even when missing.
        bool bTake = i == 0 ? !c.path.empty() : c.bExists;
        // Only the first candidate taken is chosen; later ones never replace it.
        if (bTake && search.nChosen < 0) search.nChosen = static_cast<int>(i);
    }
    return search;
}

std::string SettingsSearchText(const SettingsSearch& search)
{
    std::string text = "Setting file: the first of these that exists is read, whole:\n";
    for (size_t i = 0; i < search.candidates.size(); ++i) {
        const SettingsCandidate& c = search.candidates[i];
        std::string line = "  " + std::to_string(i + 1) + ". " + c.place;
        // The place column is 38 characters wide; a longer place gets one space after it.
        if (line.size() < 38) line.resize(38, ' ');
        else line += ' ';
        if (c.path.empty())
            line += i == 0 ? "not given" : "does not apply here";
        else
            line += textconv::ToUtf8(c.path) + (!c.bExists ? " (missing)" : c.refused.empty() ? "" : " (not read)");
        text += line + "\n";
    }
    // With no candidate chosen, --config was not given and none of the other files exists.
    if (search.nChosen < 0) return text + "None of them exists: this run uses the defaults.\n";
    const SettingsCandidate& c = search.candidates[static_cast<size_t>(search.nChosen)];
    const std::string path = textconv::ToUtf8(c.path);
    // Only a --config file can be chosen while it is missing.
    if (!c.bExists) return text + "This run uses the defaults: " + path + " is missing.\n";
    if (!c.refused.empty()) return text + "This run uses the defaults: " + path + " is not read, " + c.refused + ".\n";
    text += "This run reads " + path + ".\n";
    return text;
}

}  // namespace startup
