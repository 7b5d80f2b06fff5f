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
#include "fwui.h"
#include "simdemo.h"
#include "startup.h"

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    const std::vector<std::string> args = startup::Arguments(argc, argv);
    startup::Options opts;
    std::string error;
    if (!startup::ParseOptions(args, opts, error)) {
        std::fprintf(stderr, "DORV: %s\nTry 'DORV --help'.\n", error.c_str());
        return 2;
    }
    if (opts.bHelp) {
        std::fputs(startup::UsageText().c_str(), stdout);
        return 0;
    }
    if (opts.bVersion) {
        std::puts("DORV 0.0.0.3");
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
        fw::SetProfileOverride(opts.configPath);
        // The library reads its access code from the same file.
        LMUsbSetSettingsFile(opts.configPath.c_str());
    }

    // A window when there is a desktop for it, the terminal otherwise (and
    // when the window cannot be made after all).
    std::unique_ptr<fw::UiBackend> console = fw::MakeConsoleUi();
    std::unique_ptr<fw::UiBackend> window;
#if defined(_WIN32)
    if (!opts.bConsole) window = fw::MakeWin32Ui();
#else
    if (!opts.bConsole && startup::DisplayAvailable()) window = fw::MakeGtkUi();
#endif
    fw::SetUi(window ? window.get() : console.get());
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
    window.reset();
    console.reset();
    if (demo) sys::Install(nullptr);
    return nExit;
}
