#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "notice.h"
#include "profile.h"
#include "run.h"
#include "sys.h"
#include "textconv.h"

namespace startup {

namespace {

std::wstring Environment(const char* pszName)
{
    const char* p = std::getenv(pszName);
    return p ? textconv::FromHost(p) : std::wstring();
}

bool DisplayAvailable()
{
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

void EndAtOnce(int) { ::_exit(0); }

class PosixHost : public RunHost {
public:
    // A standard descriptor the caller closed would go to the next file
    // opened (the setting file, a camera's node), and output meant for the
    // terminal would land there. /dev/null holds its place, opened so that
    // writes to 1 and 2 still fail as they would have.
    void Begin() override
    {
        for (int fd = 0; fd <= 2; ++fd) {
            if (::fcntl(fd, F_GETFD) != -1) continue;
            const int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
            if (held >= 0 && held != fd) ::close(held);
        }
    }

    std::vector<std::string> Arguments(int argc, char** argv) override
    {
        return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
    }

    void TextRun(bool, bool) override {}

    // --config, beside the executable, the user's folder, the system's.
    const std::wstring* Settings(const Options& opts) override
    {
        SettingsPlaces places;
        places.configOption = opts.configPath;
        wchar_t tszExe[4096] = {};
        DWORD n = sys::RealMachine().GetModuleFileNameW(nullptr, tszExe, 4096);
        if (n > 0 && n < 4096) places.exePath.assign(tszExe, n);
        places.installedBinDir = textconv::FromHost(DORV_INSTALLED_BINDIR);
        places.xdgConfigHome = Environment("XDG_CONFIG_HOME");
        places.home = Environment("HOME");
        places.systemFile = textconv::FromHost(DORV_SYSTEM_SETTINGS);
        // A file that is there but refused (a pipe, too large) still ends the
        // search: its read reports why and the defaults apply.
        m_search = FindSettings(places, [](const std::wstring& path) {
            FileLook look;
            std::string why;
            const sysprofile::FileState state = sysprofile::Inspect(path.c_str(), &why);
            look.bExists = state != sysprofile::FileState::Missing;
            if (state == sysprofile::FileState::Refused) look.refused = why;
            return look;
        });
        return m_search.FileToRead();
    }

    std::string SettingsHelp() override { return SettingsSearchText(m_search); }

    void GuardStartup(const std::wstring* pSettings) override
    {
        struct sigaction sa {};
        sa.sa_handler = EndAtOnce;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
        // A caller may hand them over blocked; the run must still be able to end.
        sigset_t ending;
        sigemptyset(&ending);
        sigaddset(&ending, SIGINT);
        sigaddset(&ending, SIGTERM);
        ::sigprocmask(SIG_UNBLOCK, &ending, nullptr);
        // A run that stays must outlive a reader that went away: a write
        // to its output then fails instead of ending it.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, nullptr);
        // A large file is parsed here, where a signal still ends the run.
        if (pSettings) sysprofile::Preload(pSettings->c_str());
    }

    std::unique_ptr<fw::UiBackend> MakeWindow(const Options& opts) override
    {
        // A hidden window needs no window module: the console form does the same work.
        if (opts.bConsole || opts.bHidden || !DisplayAvailable()) return nullptr;
        std::string why;
        std::unique_ptr<fw::UiBackend> window = fw::MakeGtkUi(&why);
        if (!window && !why.empty())
            sysnotice::Write("no window: " + why +
                             "; running in the console form (install the dorv-gtk package for the window)");
        return window;
    }

    int Service(const Options&) override
    {
        sysnotice::Write("option '--service' is for Windows; on Linux the service is dorv@.service");
        return kExitUsage;
    }

private:
    SettingsSearch m_search;
};

}  // namespace

std::unique_ptr<RunHost> MakeRunHost() { return std::make_unique<PosixHost>(); }

}  // namespace startup
