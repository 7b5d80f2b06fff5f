// The whole application on the simulated machine with the scripted UI: a
// temporary folder holding the executable's path and its setting file.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "afxwin.h"
#include "fwuibackend.h"
#include "resource.h"
#include "simmachine.h"
#include "tavrel.h"
#include "ui_scripted.h"

namespace tavreltest {

inline const wchar_t kMutexName[] = L"Lumacor_Tavrel_2010_03_02";

class TavrelEnv {
public:
    explicit TavrelEnv(const std::string& exeName = "DORV.exe")
    {
        // Test processes run side by side: a random folder name each.
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() /
              ("dorv-app-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
        machine.SetModuleFileName((dir / exeName).wstring());
        fw::SetUi(&ui);
    }
    ~TavrelEnv()
    {
        fw::SetUi(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    void WriteIni(const std::string& text, const std::string& name = "DORV.ini") { std::ofstream(dir / name) << text; }

    // A broadcast from before the program started is not seen by it.
    void DropPendingBroadcasts()
    {
        sys::DeviceChange change;
        while (machine.PollDeviceChange(change)) {
        }
    }

    // The framework's start: handles, then InitInstance and the dialog.
    int Run() { return AfxWinMain(); }

    std::wstring Status() const { return ui.Text(IDC_STATIC_STATUS); }
    std::wstring Clock() const { return ui.Text(IDC_STATIC_TIME); }
    size_t Calls(const char* pszFunction) const { return machine.CallsTo(pszFunction).size(); }

    static SYSTEMTIME Time(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s)
    {
        SYSTEMTIME st{};
        st.wYear = y;
        st.wMonth = mo;
        st.wDay = d;
        st.wHour = h;
        st.wMinute = mi;
        st.wSecond = s;
        return st;
    }

    sim::SimMachine machine;
    sim::ScopedMachine scoped{machine};
    fw::ScriptedUi ui{[this](uint64_t ms) { machine.AdvanceMs(ms); }};
    std::filesystem::path dir;
};

}  // namespace tavreltest
