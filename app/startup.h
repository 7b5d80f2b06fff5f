// Command line of the program.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace startup {

struct Options {
    bool bSimulate = false;
    bool bConsole = false;
    bool bHelp = false;
    bool bVersion = false;
    bool bHidden = false;  // the window stays hidden whatever Show says
    bool bOnce = false;
    bool bList = false;
    bool bService = false;  // Windows: started by the Service Control Manager
    int nWaitSeconds = 0;  // --wait, with --once only
    bool bWait = false;
    std::wstring configPath;
    std::string configArg;  // as given, for messages
    std::wstring devicePath;  // --device: the one unit to look at; empty: all
    std::string deviceArg;    // as given, for messages
};

// One option of the command line. The one table drives the parser, the
// usage text and the check that the manual page lists every option.
struct OptionSpec {
    // The forms of the program an option belongs to, for the synopsis.
    enum : unsigned { STAY = 1, ONCE = 2, LIST = 4, INFO = 8, SERVICE = 16 };
    const char* pszName;   // "--wait"
    const char* pszAlias;  // "-h", or null
    const char* pszValue;  // the value's name ("SECONDS"), null for a switch
    unsigned nForms;
    bool Options::*pFlag;  // a switch sets it
    bool (*pfnTake)(Options& opts, const std::string& value, std::string& error);  // a value is taken by it
    const char* pszHelp;   // lines of the usage text, '\n' between them
};
const std::vector<OptionSpec>& OptionTable();

// False with a message for an unknown option or a missing argument.
bool ParseOptions(const std::vector<std::string>& args, Options& opts, std::string& error);
std::string UsageText(const std::string& program = "DORV");
// The last line of --help: where the rest is documented (startup_posix.cpp,
// startup_win32.cpp).
std::string DocumentsText();
// What unplugs the simulated camera: the key, and where there are signals
// the signal (startup_posix.cpp, startup_win32.cpp).
std::string DemoKeysText();
// Says on standard error why the --config file will not be read, if it will not.
void ReportUnreadableConfig(const Options& opts);

// Where the settings are read on Linux: --config, else the first of the
// other places that exists.
struct SettingsPlaces {
    std::wstring configOption;  // --config, empty when not given
    std::wstring exePath;       // the running executable
    std::wstring installedBinDir;  // where the installed program lives (no file is read there)
    std::wstring xdgConfigHome;    // $XDG_CONFIG_HOME, empty when unset
    std::wstring home;             // $HOME, empty when unset
    std::wstring systemFile;       // /etc/dorv/DORV.ini
};

// What is at a place: nothing, a file to read, or one that will not be read.
struct FileLook {
    bool bExists = false;
    std::string refused;  // why an existing file will not be read; empty when it will
};

struct SettingsCandidate {
    std::string place;   // "--config", "beside the executable", ...
    std::wstring path;   // empty when the place does not apply
    bool bExists = false;
    std::string refused = {};
};

struct SettingsSearch {
    std::vector<SettingsCandidate> candidates;  // in the order they are tried
    int nChosen = -1;                           // index of the file read, -1: none, the defaults apply
    const std::wstring* Chosen() const { return nChosen < 0 ? nullptr : &candidates[static_cast<size_t>(nChosen)].path; }
    // What the run points the application at: the file chosen or, when none
    // exists, the system's (missing, so the defaults apply) rather than
    // nothing, which would leave the application its own file beside the
    // executable, also for the installed program.
    const std::wstring* FileToRead() const
    {
        return Chosen() ? Chosen() : candidates.empty() || candidates.back().path.empty() ? nullptr : &candidates.back().path;
    }
};

SettingsSearch FindSettings(const SettingsPlaces& places, const std::function<FileLook(const std::wstring&)>& look);
// For --help: the order, and which file this run reads, if any.
std::string SettingsSearchText(const SettingsSearch& search);

}  // namespace startup
