#include "tavrel.h"

#include "progfile.h"
#include "tavreldlg.h"
#include "tavrelmodes.h"

namespace {
const wchar_t kMutexName[] = L"Lumacor_Tavrel_2010_03_02";
}

BEGIN_MESSAGE_MAP(CTavrelApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CTavrelApp::CTavrelApp() {}

CTavrelApp::~CTavrelApp() {}

CTavrelApp theApp;

void CTavrelApp::UseSettingFileBesideExecutable()
{
    const std::wstring iniPath = progfile::SettingsFileBeside(progfile::ExecutablePath());
    free(const_cast<wchar_t*>(m_pszProfileName));
    m_pszProfileName = _wcsdup(iniPath.c_str());
}

BOOL CTavrelApp::InitInstance()
{
    // --once and --list run beside a running copy: they take no mutex and
    // show no window.
    const CTavrelRunMode& mode = TavrelGetRunMode();
    if (mode.nKind != CTavrelRunMode::WINDOW) {
        UseSettingFileBesideExecutable();
        ApplyProfileOverride();
        if (mode.nKind == CTavrelRunMode::ONCE)
            TavrelRunOnce(this, mode.nWaitSeconds);
        else
            TavrelRunList(this);
        return FALSE;
    }

    HANDLE hMutex = sys::CreateMutexW(NULL, TRUE, kMutexName);
    if (sys::GetLastError() == ERROR_ALREADY_EXISTS) return FALSE;

    INITCOMMONCONTROLSEX InitCtrls;
    InitCtrls.dwSize = sizeof(InitCtrls);
    InitCtrls.dwICC = ICC_WIN95_CLASSES;
    sys::InitCommonControlsEx(&InitCtrls);

    CWinApp::InitInstance();
    AfxEnableControlContainer();

    UseSettingFileBesideExecutable();

    {
        CTavrelDlg dlg;
        m_pMainWnd = &dlg;
        dlg.DoModal();
        dlg.RecordEnd();
        // The dialog dies at the end of this block; leave no dangling main window.
        m_pMainWnd = NULL;
    }

    sys::ReleaseMutex(hMutex);
    return FALSE;
}
