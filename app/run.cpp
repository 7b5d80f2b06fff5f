#include "run.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "afxwin.h"
#include "core/lmusbdeviceagent.h"
#include "dorv_version.h"
#include "fwsignal.h"
#include "fwstartup.h"
#include "machinehooks.h"
#include "notice.h"
#include "simdemo.h"
#include "tavrelmodes.h"
#include "textconv.h"

namespace startup {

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

// --simulate: the simulated machine for as long as the run lasts.
class DemoMachine {
public:
    explicit DemoMachine(bool bSimulate)
    {
        if (!bSimulate) return;
        m_machine = sim::MakeDemoMachine();
        sys::Install(m_machine.get());
    }
    ~DemoMachine()
    {
        if (m_machine) sys::Install(nullptr);
    }
    DemoMachine(const DemoMachine&) = delete;
    DemoMachine& operator=(const DemoMachine&) = delete;
    sim::SimMachine* Get() const { return m_machine.get(); }

private:
    std::unique_ptr<sim::SimMachine> m_machine;
};

// Named as it was started: DORV in the build tree, dorv when installed.
std::string ProgramName(int argc, char** argv)
{
    std::string program = argc > 0 && argv[0] ? argv[0] : "";
    const size_t slash = program.find_last_of("/\\");
    if (slash != std::string::npos) program.erase(0, slash + 1);
    return program.empty() ? "DORV" : program;
}

}  // namespace

Run::Run(int argc, char** argv) : m_host(MakeRunHost()), m_argc(argc), m_argv(argv), m_program(ProgramName(argc, argv))
{
}

Run::~Run() = default;

int Run::Execute()
{
    std::setlocale(LC_ALL, "");
    m_host->Begin();
    Options opts;
    std::string error;
    const bool bParsed = ParseOptions(m_host->Arguments(m_argc, m_argv), opts, error);
    const bool bOneShot = !bParsed || opts.bHelp || opts.bVersion || opts.bOnce || opts.bList;
    m_host->TextRun(bOneShot || opts.bConsole, bOneShot);
    if (!bParsed) {
        sysnotice::Write(error);
        std::fprintf(stderr, "Try '%s --help'.\n", m_program.c_str());
        return kExitUsage;
    }
    if (opts.bService) return m_host->Service(opts);
    if (opts.bHelp) return Usage(opts);
    if (opts.bVersion) {
        std::fputs("DORV " DORV_VERSION "\n", stdout);
        return Written(0);
    }
    return opts.bOnce || opts.bList ? OneShot(opts) : Stay(opts);
}

int Run::Usage(const Options& opts)
{
    m_host->Settings(opts);
    std::string usage = UsageText(m_program);
    const std::string settings = m_host->SettingsHelp();
    if (!settings.empty()) usage += "\n" + settings;
    usage += "\n" + DocumentsText();
    std::fputs(usage.c_str(), stdout);
    return Written(0);
}

const std::wstring* Run::UseSettings(const Options& opts)
{
    // Still runs on the defaults, as with a missing file beside the executable.
    if (!opts.configPath.empty()) ReportUnreadableConfig(opts);
    const std::wstring* pSettings = m_host->Settings(opts);
    if (pSettings) {
        fw::SetProfileOverride(*pSettings);
        // The library reads its access code from the same file.
        LMUsbSetSettingsFile(pSettings->c_str());
    }
    return pSettings;
}

bool Run::LimitToDevice(const Options& opts)
{
    if (opts.devicePath.empty()) return true;
    std::wstring why;
    if (sys::Hooks().RestrictToUnit(opts.devicePath, why)) return true;
    sysnotice::Write("--device '" + opts.deviceArg + "' " + textconv::ToUtf8(why));
    return false;
}

// No window and no mutex; the code says how it went.
int Run::OneShot(const Options& opts)
{
    int nCode = 0;
    {
        DemoMachine demo(opts.bSimulate);
        if (!LimitToDevice(opts)) return kExitUsage;
        UseSettings(opts);
        CTavrelRunMode mode;
        mode.nKind = opts.bOnce ? CTavrelRunMode::ONCE : CTavrelRunMode::LIST;
        mode.nWaitSeconds = opts.nWaitSeconds;
        TavrelSetRunMode(mode);
        // Only a wait looks at the devices more than once.
        sys::Hooks().WatchDevices(opts.bOnce && opts.nWaitSeconds > 0);
        AfxWinMain();
        nCode = TavrelModeExitCode();
    }
    return Written(nCode);
}

// The window or the console form, until it is closed or its camera goes.
int Run::Stay(const Options& opts)
{
    DemoMachine demo(opts.bSimulate);
    if (!LimitToDevice(opts)) return kExitUsage;
    m_host->GuardStartup(UseSettings(opts));

    // A window when there is a desktop for it, the terminal otherwise (and
    // when the window cannot be made after all).
    std::unique_ptr<fw::UiBackend> console = fw::MakeConsoleUi();
    std::unique_ptr<fw::UiBackend> window = m_host->MakeWindow(opts);
    std::unique_ptr<fw::UiBackend> hidden;
    if (opts.bHidden) hidden = std::make_unique<HiddenUi>(window ? *window : *console);
    fw::SetUi(hidden ? hidden.get() : window ? window.get() : console.get());
    fw::SetFallbackUi(console.get());

    if (sim::SimMachine* pDemo = demo.Get()) {
        fw::SetKeyHook([pDemo](int nKey) {
            if (nKey == 'u' || nKey == 'U') sim::ToggleDemoCamera(*pDemo);
        });
        fw::SetUserSignalHook([pDemo] { sim::ToggleDemoCamera(*pDemo); });
    }
    fw::InstallSignalHandlers();

    CTavrelRunMode mode;
    mode.bHiddenWindow = opts.bHidden;
    mode.bOutputWatched = sysnotice::OutputIsTerminal();
    TavrelSetRunMode(mode);
    const int nExit = AfxWinMain();

    fw::SetUi(nullptr);
    fw::SetFallbackUi(nullptr);
    return nExit;
}

// A result that never reached standard output must not look like success
// to a script: the buffered rest is pushed out and any failed write counts.
int Run::Written(int nCode)
{
    errno = 0;
    const bool bFlushFailed = std::fflush(stdout) != 0;
    const int nError = errno;
    if (!bFlushFailed && !std::ferror(stdout)) return nCode;
    std::string why = "standard output could not be written";
    if (bFlushFailed && nError != 0) why += std::string(": ") + std::strerror(nError);
    sysnotice::Write(why);
    return kExitOutputFailed;
}

}  // namespace startup
