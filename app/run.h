// One run of the program, from the command line to the exit code, and the
// pieces of it that differ between systems (run_posix.cpp, run_win32.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fwuibackend.h"
#include "startup.h"

namespace startup {

// What a run does on its system.
class RunHost {
public:
    virtual ~RunHost() = default;

    // First of all, before any file is opened.
    virtual void Begin() = 0;
    // The arguments after the program's name.
    virtual std::vector<std::string> Arguments(int argc, char** argv) = 0;
    // A run that writes text to a terminal (`bText`); `bOneShot`: a text
    // that is all the run shows (help, version, --once, --list, an error).
    virtual void TextRun(bool bText, bool bOneShot) = 0;
    // The setting file this run reads; null: the application's own choice.
    virtual const std::wstring* Settings(const Options& opts) = 0;
    // What --help says about the setting files; empty when nothing.
    virtual std::string SettingsHelp() = 0;
    // For the run that stays: until its loop takes SIGINT and SIGTERM over,
    // they end it at once, also while the settings are read and parsed here.
    virtual void GuardStartup(const std::wstring* pSettings) = 0;
    // The window, when there is a desktop for it; null for the console form.
    virtual std::unique_ptr<fw::UiBackend> MakeWindow(const Options& opts) = 0;
    // --service: the run under the Service Control Manager; its exit code.
    virtual int Service(const Options& opts) = 0;
};

std::unique_ptr<RunHost> MakeRunHost();

// Exit codes of every run; --once adds its own (1, 3, 4).
inline constexpr int kExitUsage = 2;
inline constexpr int kExitOutputFailed = 5;  // standard output could not be written

class Run {
public:
    Run(int argc, char** argv);
    ~Run();
    int Execute();

private:
    int Usage(const Options& opts);
    // Reports a --config file that will not be read, and points the
    // application and the library at the file chosen.
    const std::wstring* UseSettings(const Options& opts);
    // --device: the machine shows that one unit from now on; false, and
    // said why, when it cannot.
    bool LimitToDevice(const Options& opts);
    int OneShot(const Options& opts);
    int Stay(const Options& opts);
    // The end of a run that wrote its result to standard output.
    int Written(int nCode);

    std::unique_ptr<RunHost> m_host;
    int m_argc;
    char** m_argv;
    std::string m_program;
};

}  // namespace startup
