# Sourced by the scripts that run Windows programs under Wine (bash).
#
# wine_session_start: a throw-away Wine prefix and one persistent wineserver
# for a whole run (without it every program pays Wine's start-up, and CTest
# can hang on its pipes), with Wine's null graphics driver: real windows are
# made, off-screen, and nothing tries a display. Extra arguments are set in
# the environment first (WINEARCH=win32, say). A prefix made before by this
# function may be given in WINE_SESSION_READY: it is used as it is, and kept.
# wine_session_stop ends the server and removes the prefix it made.

wine_session_start() {
    local v
    for v in "$@"; do export "${v?}"; done
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    WINE_SESSION_PREFIX=
    if [ -n "${WINE_SESSION_READY:-}" ]; then
        export WINEPREFIX="$WINE_SESSION_READY"
        wine_session_serve
        return
    fi
    WINE_SESSION_PREFIX="$(mktemp -d "${TMPDIR:-/tmp}/dorv-wine.XXXXXX")"
    export WINEPREFIX="$WINE_SESSION_PREFIX"
    # The driver is chosen when Wine's desktop starts: set it first, then let
    # that first server go before the persistent one starts.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1 ||
        printf 'wine: the null graphics driver could not be chosen: window tests will skip\n' >&2
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    wine_session_serve
}

# Starts the persistent server for the prefix in WINEPREFIX.
wine_session_serve() {
    if ! wineserver -p 120 </dev/null >/dev/null 2>&1; then
        printf 'wine: wineserver did not start\n' >&2
        wine_session_stop
        return 1
    fi
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

wine_session_stop() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    [ -n "${WINE_SESSION_PREFIX:-}" ] || return 0
    rm -rf "${WINE_SESSION_PREFIX:?}"
    WINE_SESSION_PREFIX=
}
