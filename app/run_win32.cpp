#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include "run.h"
#include "service_win32.h"
#include "textconv.h"
#include "ui_win32.h"
#include "winconsole.h"

namespace startup {

namespace {

class WindowsHost : public RunHost {
public:
    ~WindowsHost() override { m_caller.Finish(m_bKeepOpen); }

    void Begin() override { m_caller.AttachParent(); }

    // The narrow arguments are in the ANSI code page and lose what it cannot
    // show; the wide command line has every character.
    std::vector<std::string> Arguments(int, char**) override
    {
        std::vector<std::string> args;
        int count = 0;
        if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
            for (int i = 1; i < count; ++i) args.push_back(textconv::ToHost(wide[i]));
            ::LocalFree(wide);
        }
        return args;
    }

    void TextRun(bool bText, bool bOneShot) override
    {
        if (bText) m_caller.Ensure();
        // A console of its own stays open at the end only for a one-shot text.
        m_bKeepOpen = bOneShot;
    }

    // The file beside the executable, unless --config names another.
    const std::wstring* Settings(const Options& opts) override
    {
        m_config = opts.configPath;
        return m_config.empty() ? nullptr : &m_config;
    }

    std::string SettingsHelp() override { return std::string(); }

    void GuardStartup(const std::wstring*) override {}

    std::unique_ptr<fw::UiBackend> MakeWindow(const Options& opts) override
    {
        std::unique_ptr<fw::UiBackend> window;
        if (!opts.bConsole) window = fw::MakeWin32Ui();
        if (window)
            m_caller.Release();
        else
            m_caller.Ensure();
        return window;
    }

    int Service(const Options& opts) override { return RunService(opts.bSimulate); }

private:
    CallerConsole m_caller;
    bool m_bKeepOpen = false;
    std::wstring m_config;
};

}  // namespace

std::unique_ptr<RunHost> MakeRunHost() { return std::make_unique<WindowsHost>(); }

}  // namespace startup
