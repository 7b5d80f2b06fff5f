// The command-line modes beside the window: --once (set the camera once and
// exit with a code a script can read) and --list (every attached
// mass-storage unit and what DORV makes of it).
#pragma once

#include "afxwin.h"

struct CTavrelRunMode {
    enum Kind { WINDOW, ONCE, LIST };
    Kind nKind = WINDOW;
    int nWaitSeconds = 0;  // ONCE: how long to wait for a camera
    bool bHiddenWindow = false;   // WINDOW: --hidden
    bool bOutputWatched = false;  // standard output is a terminal
};

// Exit codes of --once.
enum {
    TAVREL_EXIT_SENT = 0,        // sent and accepted
    TAVREL_EXIT_NO_CAMERA = 1,   // none found within the wait
    TAVREL_EXIT_USAGE = 2,       // bad command line
    TAVREL_EXIT_FAILED = 3,      // a camera was found, but its authorization or the send failed
    TAVREL_EXIT_NO_ACCESS = 4,   // a matching unit could not be opened
};

// Chosen by the command line before the application starts.
void TavrelSetRunMode(const CTavrelRunMode& mode);
const CTavrelRunMode& TavrelGetRunMode();
// What the last ONCE or LIST run ends the process with.
int TavrelModeExitCode();

// The runs themselves, with the application's settings already in place.
int TavrelRunOnce(CWinApp* pApp, int nWaitSeconds);
int TavrelRunList(CWinApp* pApp);
