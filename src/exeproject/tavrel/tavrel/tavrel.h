// The application object: single instance, setting file, status dialog.
#pragma once

#include "afxwin.h"
#include "resource.h"

class CTavrelApp : public CWinApp {
public:
    CTavrelApp();
    virtual ~CTavrelApp();

    BOOL InitInstance() override;

private:
    // The profile name becomes the executable's path with ".ini".
    void UseSettingFileBesideExecutable();

    DECLARE_MESSAGE_MAP()
};

extern CTavrelApp theApp;
