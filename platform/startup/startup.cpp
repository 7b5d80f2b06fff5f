/*
 * Turns the program's command line into the Options that main acts on, and answers the other
 * questions main asks before starting. main first calls Arguments to get the words after the
 * program name, then ParseOptions to fill Options. It prints UsageText for --help, and for a
 * --config file it calls ReportUnreadableConfig before the file is put to use. DisplayAvailable
 * decides, off Windows, whether a window is tried at all.
 */
#include "startup.h"

#include <cstdio>
#include <cstdlib>

#include "profile.h"
#include "textconv.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace startup {

// argv[0], the program's own name, is never included, so a bare start gives an empty list.
std::vector<std::string> Arguments(int argc, char** argv)
{
#if defined(_WIN32)
    // The narrow arguments are in the ANSI code page and lose what it cannot
    // show; the wide command line has every character.
    (void)argc;
    (void)argv;
    std::vector<std::string> args;
    int count = 0;
    // If the wide command line cannot be split, the list stays empty and the program runs as if no
    // option had been given.
    if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) args.push_back(textconv::ToHost(wide[i]));
        ::LocalFree(wide);
    }
    return args;
#else
    // With argc 1 the range is empty; each word is copied as the host gave it.
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

void ReportUnreadableConfig(const Options& opts)
{
    std::string why;
    // Only a missing or refused file is reported; a readable one says nothing, and in every case
    // main goes on with the defaults.
    switch (sysprofile::Inspect(opts.configPath.c_str(), &why)) {
    case sysprofile::FileState::Missing:
        // configArg is the text the user typed, so the message shows their spelling rather than
        // the converted wide path.
        std::fprintf(stderr, "DORV: setting file '%s' not found; the defaults apply\n", opts.configArg.c_str());
        break;
    case sysprofile::FileState::Refused: sysprofile::ReportRefused(opts.configPath.c_str(), why); break;
    case sysprofile::FileState::Readable: break;
    }
}

bool ParseOptions(const std::vector<std::string>& args, Options& opts, std::string& error)
{
    // Options are read left to right and the first bad one stops the parse. Flags may repeat, and
    // a later --config replaces an earlier one.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--simulate") {
            opts.bSimulate = true;
        } else if (a == "--console") {
            opts.bConsole = true;
        } else if (a == "--help" || a == "-h") {
            opts.bHelp = true;
        } else if (a == "--version") {
            opts.bVersion = true;
        } else if (a == "--config" || a.rfind("--config=", 0) == 0) {
            std::string value;
            if (a == "--config") {
                if (i + 1 >= args.size()) {
                    error = "option '--config' needs a file";
                    return false;
                }
                // The next word is taken as it is, even when it looks like an option: "--config
                // --console" names a file called "--console".
                value = args[++i];
            } else {
                // Nine characters is the length of "--config=", so "--config=a.ini" gives "a.ini"
                // and "--config=" gives an empty value.
                value = a.substr(9);
            }
            if (value.empty()) {
                error = "option '--config' needs a file";
                return false;
            }
            opts.configArg = value;
            opts.configPath = textconv::FromHost(value);
        } else {
            error = "unknown option '" + a + "'";
            return false;
        }
    }
    return true;
}

std::string UsageText()
{
    return "Usage: DORV [--simulate] [--console] [--config FILE] [--help] [--version]\n"
           "\n"
           "Keeps the clock of the DORV video camera right: finds the camera among the\n"
           "attached USB mass-storage units and sends it the local date and time on\n"
           "every timer tick. A connected camera that is unplugged ends the program.\n"
           "\n"
           "Options:\n"
           "  --simulate       run against a simulated machine with one camera attached\n"
           "  --console        no window: show the clock and status lines on the terminal\n"
           "  --config FILE    read the settings from FILE instead of DORV.ini beside\n"
           "                   the executable\n"
           "  --help           show this text\n"
           "  --version        show the version\n"
           "\n"
           "Settings (section [AppConfig] of the setting file):\n"
           "  Show=1                   0 hides the window; the camera is still set\n"
           "  SendDateTimeCycle=1000   milliseconds between two sends\n"
           "  PID=Video Camera         product text of the camera\n"
           "  VID=DORV                 vendor text of the camera\n"
           "Section [UsbLib]: AccessCode, the USB library's internal-mode access code.\n"
           "\n"
           "Keys on a terminal: q or Escape quit, Enter closes.\n"
           "With --simulate: the key u (or the signal SIGUSR1) unplugs the simulated\n"
           "camera, or plugs it back in.\n";
}

bool DisplayAvailable()
{
#if defined(_WIN32)
    return false;
#else
    // A variable that is set but empty counts as no display.
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
#endif
}

}  // namespace startup
