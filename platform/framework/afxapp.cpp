// The application object, its profile reads and the framework's entry.
#include <algorithm>
#include <vector>

#include "afxwin.h"
#include "fwui.h"
#include "progfile.h"

namespace {
// The one application object: each CWinApp constructed replaces it, and a destructor clears it
// only while it still points at that object.
CWinApp* g_pApp = nullptr;
}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCTSTR lpszAppName)
    : m_pszAppName(lpszAppName ? _wcsdup(lpszAppName) : nullptr),
      m_pszExeName(nullptr),
      m_pszHelpFilePath(nullptr),
      m_pszProfileName(nullptr),
      m_pszRegistryKey(nullptr)
{
    g_pApp = this;
}

CWinApp::~CWinApp()
{
    // Every field holds a _wcsdup or Replace copy or null, so free() matches its allocation.
    free(const_cast<wchar_t*>(m_pszAppName));
    free(const_cast<wchar_t*>(m_pszExeName));
    free(const_cast<wchar_t*>(m_pszHelpFilePath));
    free(const_cast<wchar_t*>(m_pszProfileName));
    free(const_cast<wchar_t*>(m_pszRegistryKey));
    if (g_pApp == this) g_pApp = nullptr;
}

// Frees the old copy first; a null value leaves the field null.
void CWinApp::Replace(LPCTSTR& pszField, const wchar_t* pszValue)
{
    free(const_cast<wchar_t*>(pszField));
    pszField = pszValue ? _wcsdup(pszValue) : nullptr;
}

void CWinApp::SetCurrentHandles()
{
    // For a base of C:\apps\tool, the title is "tool" and the help path is C:\apps\tool.HLP.
    const std::wstring base = progfile::WithoutExtension(progfile::ExecutablePath());
    const size_t nNameStart = base.find_last_of(L"\\/");
    std::wstring title = nNameStart == std::wstring::npos ? base : base.substr(nNameStart + 1);

    Replace(m_pszHelpFilePath, (base + L".HLP").c_str());
    Replace(m_pszExeName, title.c_str());
    // The app name is taken from the executable only when the constructor got none. The profile
    // name is derived after it, so it becomes "tool.INI".
    if (!m_pszAppName) Replace(m_pszAppName, title.c_str());
    if (!m_pszProfileName) Replace(m_pszProfileName, (std::wstring(m_pszAppName) + L".INI").c_str());
}

void CWinApp::ApplyProfileOverride()
{
    // An empty override keeps the default profile name.
    if (!fw::ProfileOverride().empty()) Replace(m_pszProfileName, fw::ProfileOverride().c_str());
}

BOOL CWinApp::InitInstance() { return TRUE; }

UINT CWinApp::GetProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nDefault)
{
    // Without a profile name, the default comes back and no file is read.
    if (!m_pszProfileName) return static_cast<UINT>(nDefault);
    return sys::GetPrivateProfileIntW(lpszSection, lpszEntry, nDefault, m_pszProfileName);
}

CString CWinApp::GetProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszDefault)
{
    if (!lpszDefault) lpszDefault = L"";
    if (!m_pszProfileName) return CString(lpszDefault);
    // Values longer than 4095 characters are cut short; the last slot is forced to a terminator.
    std::vector<wchar_t> buffer(4096);
    sys::GetPrivateProfileStringW(lpszSection, lpszEntry, lpszDefault, buffer.data(),
                                  static_cast<DWORD>(buffer.size()), m_pszProfileName);
    buffer.back() = L'\0';
    return CString(buffer.data());
}

HICON CWinApp::LoadIcon(UINT nIDResource) const
{
    // The handle is the address of the registered icon resource, which IconFromHandle maps back;
    // null when the id was never registered.
    return reinterpret_cast<HICON>(const_cast<fw::IconResource*>(fw::FindIcon(nIDResource)));
}

// No help file ships; the command is routed and ends here.
void CWinApp::OnHelp() {}

CWinApp* AFXAPI AfxGetApp() { return g_pApp; }

// OLE control containment is not part of this framework.
void AFXAPI AfxEnableControlContainer() {}

// SetCurrentHandles runs first, so InitInstance already sees the names and the profile. A FALSE
// from InitInstance ends through ExitInstance instead of Run.
int AFXAPI AfxWinMain()
{
    CWinApp* pApp = AfxGetApp();
    if (!pApp) return 1;
    pApp->SetCurrentHandles();
    if (!pApp->InitInstance()) return pApp->ExitInstance();
    return pApp->Run();
}

// ---------------------------------------------------------------------------
// Resources and start-up settings

namespace fw {

namespace {
// Function-local statics are built on first use, so registrations made from other static
// initializers find the vectors ready.
std::vector<const DialogTemplate*>& Templates()
{
    static std::vector<const DialogTemplate*> s_templates;
    return s_templates;
}
std::vector<const IconResource*>& Icons()
{
    static std::vector<const IconResource*> s_icons;
    return s_icons;
}
UiBackend* g_pUi = nullptr;
UiBackend* g_pFallbackUi = nullptr;
std::wstring g_profileOverride;
std::function<void(int)> g_keyHook;
}  // namespace

void RegisterDialogTemplate(const DialogTemplate* pTemplate) { Templates().push_back(pTemplate); }

const DialogTemplate* FindDialogTemplate(UINT nID)
{
    // Linear search; with duplicate ids, the first one registered wins.
    for (const DialogTemplate* p : Templates())
        if (p->nID == nID) return p;
    return nullptr;
}

void RegisterIcon(const IconResource* pIcon) { Icons().push_back(pIcon); }

const IconResource* FindIcon(UINT nID)
{
    for (const IconResource* p : Icons())
        if (p->nID == nID) return p;
    return nullptr;
}

const IconResource* IconFromHandle(HICON hIcon)
{
    for (const IconResource* p : Icons())
        if (reinterpret_cast<HICON>(const_cast<IconResource*>(p)) == hIcon) return p;
    return nullptr;
}

void SetUi(UiBackend* pUi) { g_pUi = pUi; }
UiBackend* CurrentUi() { return g_pUi; }
void SetFallbackUi(UiBackend* pUi) { g_pFallbackUi = pUi; }
UiBackend* FallbackUi() { return g_pFallbackUi; }

void SetProfileOverride(const std::wstring& path) { g_profileOverride = path; }
const std::wstring& ProfileOverride() { return g_profileOverride; }

void SetKeyHook(std::function<void(int)> hook) { g_keyHook = std::move(hook); }
// With no hook set, the key is dropped.
void CallKeyHook(int nKey)
{
    if (g_keyHook) g_keyHook(nKey);
}

}  // namespace fw
