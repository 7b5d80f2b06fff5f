// The program's entry: options, the backend, the UI, then the framework runs
// the global application object (InitInstance and the modal dialog).
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "afxwin.h"
#include "core/lmusbdeviceagent.h"
#include "dorv_version.h"
#include "fwui.h"
#include "profile.h"
#include "simdemo.h"
#include "startup.h"
#include "tavrelmodes.h"
#include "textconv.h"
#include "winconsole.h"

namespace {

// --hidden: the chosen form, with every show request turned into a hide.
class HiddenUi : public fw::UiBackend {
public:
    explicit HiddenUi(fw::UiBackend& inner) : m_inner(inner) {}
    const char* Name() const override { return m_inner.Name(); }
    bool Create(const fw::DialogTemplate& tmpl, fw::UiSink& sink) override { return m_inner.Create(tmpl, sink); }
    void Destroy() override { m_inner.Destroy(); }
    void SetControlText(int nID, const std::wstring& text) override { m_inner.SetControlText(nID, text); }
    void Show(bool) override { m_inner.Show(false); }
    void SetIcon(HICON hIcon, bool bBig) override { m_inner.SetIcon(hIcon, bBig); }
    bool IsIconic() const override { return m_inner.IsIconic(); }
    RECT ClientRect() const override { return m_inner.ClientRect(); }
    void DrawIcon(int x, int y, HICON hIcon) override { m_inner.DrawIcon(x, y, hIcon); }
    void Flush() override { m_inner.Flush(); }
    void Wait(DWORD nMs) override { m_inner.Wait(nMs); }

private:
    fw::UiBackend& m_inner;
};

#if !defined(_WIN32)
std::wstring Environment(const char* pszName)
{
    const char* p = std::getenv(pszName);
    return p ? textconv::FromHost(p) : std::wstring();
}

// --config, beside the executable, the user's folder, the system's.
startup::SettingsSearch SearchSettings(const startup::Options& opts)
{
    startup::SettingsPlaces places;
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
    return startup::FindSettings(places, [](const std::wstring& path) {
        return sysprofile::Inspect(path.c_str()) != sysprofile::FileState::Missing;
    });
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    startup::CallerConsole caller;
    caller.AttachParent();
    startup::CallerConsoleScope callerScope(caller);

    const std::vector<std::string> args = startup::Arguments(argc, argv);
    // Named as it was started: DORV in the build tree, dorv when installed.
    std::string program = argc > 0 && argv[0] ? argv[0] : "";
    program = program.substr(program.find_last_of("/\\") == std::string::npos ? 0 : program.find_last_of("/\\") + 1);
    if (program.empty()) program = "DORV";
    startup::Options opts;
    std::string error;
    const bool bParsed = startup::ParseOptions(args, opts, error);
    // Every run but the window's writes to a terminal.
    const bool bOneShot = !bParsed || opts.bHelp || opts.bVersion || opts.bOnce || opts.bList;
    if (bOneShot || opts.bConsole) caller.Ensure();
    // A console of its own stays open at the end only for a one-shot text.
    callerScope.keepOpen = bOneShot;
    if (!bParsed) {
        std::fprintf(stderr, "DORV: %s\nTry '%s --help'.\n", error.c_str(), program.c_str());
        return 2;
    }
#if !defined(_WIN32)
    startup::SettingsSearch settings = SearchSettings(opts);
#endif
    if (opts.bHelp) {
        std::string usage = startup::UsageText(program);
#if !defined(_WIN32)
        usage += "\n" + startup::SettingsSearchText(settings);
#endif
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    if (opts.bVersion) {
        std::puts("DORV " DORV_VERSION);
        return 0;
    }

    std::unique_ptr<sim::SimMachine> demo;
    if (opts.bSimulate) {
        demo = sim::MakeDemoMachine();
        sys::Install(demo.get());
    }

    if (!opts.configPath.empty()) {
        // Still runs on the defaults, as with a missing file beside the executable.
        startup::ReportUnreadableConfig(opts);
    }
#if defined(_WIN32)
    const std::wstring* pSettings = opts.configPath.empty() ? nullptr : &opts.configPath;
#else
    const std::wstring* pSettings = settings.Chosen();
#endif
    if (pSettings) {
        fw::SetProfileOverride(*pSettings);
        // The library reads its access code from the same file.
        LMUsbSetSettingsFile(pSettings->c_str());
    }

    // One-shot modes: no window and no mutex; the code says how it went.
    if (opts.bOnce || opts.bList) {
        CTavrelRunMode mode;
        mode.nKind = opts.bOnce ? CTavrelRunMode::ONCE : CTavrelRunMode::LIST;
        mode.nWaitSeconds = opts.nWaitSeconds;
        TavrelSetRunMode(mode);
        AfxWinMain();
        if (demo) sys::Install(nullptr);
        return TavrelModeExitCode();
    }

    // A window when there is a desktop for it, the terminal otherwise (and
    // when the window cannot be made after all).
    std::unique_ptr<fw::UiBackend> console = fw::MakeConsoleUi();
    std::unique_ptr<fw::UiBackend> window;
#if defined(_WIN32)
    if (!opts.bConsole) window = fw::MakeWin32Ui();
    if (window)
        caller.Release();
    else
        caller.Ensure();
#else
    // A hidden window needs no window module: the console form does the same work.
    if (!opts.bConsole && !opts.bHidden && startup::DisplayAvailable()) {
        std::string why;
        window = fw::MakeGtkUi(&why);
        if (!window && !why.empty())
            fw::WriteNoticeToStandardError(L"no window: " + textconv::FromUtf8(why) +
                                           L"; running in the console form (install the dorv-gtk package for the window)");
    }
#endif
    std::unique_ptr<fw::UiBackend> hidden;
    if (opts.bHidden) hidden = std::make_unique<HiddenUi>(window ? *window : *console);
    fw::SetUi(hidden ? hidden.get() : window ? window.get() : console.get());
    fw::SetFallbackUi(console.get());

    if (demo) {
        sim::SimMachine* pDemo = demo.get();
        fw::SetKeyHook([pDemo](int nKey) {
            if (nKey == 'u' || nKey == 'U') sim::ToggleDemoCamera(*pDemo);
        });
        fw::SetUserSignalHook([pDemo] { sim::ToggleDemoCamera(*pDemo); });
    }
    fw::InstallSignalHandlers();

    int nExit = AfxWinMain();

    fw::SetUi(nullptr);
    fw::SetFallbackUi(nullptr);
    hidden.reset();
    window.reset();
    console.reset();
    if (demo) sys::Install(nullptr);
    return nExit;
}
