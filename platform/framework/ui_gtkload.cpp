// Loads the GTK window module on first use. The program links no GUI library:
// GTK and its dependencies come in with the module, only when a window is
// wanted, and a system without them still runs the console form.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dorv_version.h"
#include "ui_gtk.h"

namespace fw {

namespace {

std::string g_modulePath;  // set by tests; empty: the usual places

struct LoadedModule {
    const GtkModule* pModule = nullptr;
    std::string error;  // why there is none
};

std::string ExecutableFolder()
{
    char target[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", target, sizeof target - 1);
    if (n <= 0) return std::string();
    std::string path(target, static_cast<size_t>(n));
    size_t nSlash = path.rfind('/');
    return nSlash == std::string::npos ? std::string() : path.substr(0, nSlash);
}

// Beside the executable first (the build tree, a portable copy), then the
// installed module folder.
std::vector<std::string> Candidates()
{
    if (!g_modulePath.empty()) return {g_modulePath};
    std::vector<std::string> paths;
    std::string folder = ExecutableFolder();
    if (!folder.empty()) paths.push_back(folder + "/" + kGtkModuleFile);
    paths.push_back(std::string(DORV_GTK_MODULE_DIR) + "/" + kGtkModuleFile);
    return paths;
}

LoadedModule Load()
{
    LoadedModule loaded;
    std::string tried;
    for (const std::string& path : Candidates()) {
        if (access(path.c_str(), F_OK) != 0) {
            tried += (tried.empty() ? "" : ", ") + path;
            continue;
        }
        // Never unloaded: GTK cannot be taken out of a process again. Lazy,
        // as if linked: the module binds its own references at once (see its
        // CMakeLists); GTK, local to the module, would touch a megabyte more
        // of its own pages. The module exports nothing but its entry.
        void* pHandle = dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL);
        if (!pHandle) {
            const char* pszError = dlerror();
            loaded.error = pszError ? pszError : path + ": cannot be loaded";
            return loaded;
        }
        auto pfnEntry = reinterpret_cast<const GtkModule* (*)()>(dlsym(pHandle, kGtkModuleEntry));
        const GtkModule* pModule = pfnEntry ? pfnEntry() : nullptr;
        if (!pModule || !pModule->pfnMakeUi || !pModule->pfnDescribe) {
            loaded.error = path + " is not a DORV window module";
            return loaded;
        }
        if (std::string(pModule->pszVersion ? pModule->pszVersion : "") != DORV_VERSION) {
            loaded.error = path + " belongs to DORV " + (pModule->pszVersion ? pModule->pszVersion : "?") +
                           ", this program is " DORV_VERSION;
            return loaded;
        }
        loaded.pModule = pModule;
        return loaded;
    }
    loaded.error = "the window module is not installed (looked for " + tried + ")";
    return loaded;
}

// Loaded once per module path (tests change the path).
const LoadedModule& Module()
{
    static LoadedModule s_loaded;
    static std::string s_loadedFor;
    static bool s_bLoaded = false;
    if (!s_bLoaded || s_loadedFor != g_modulePath) {
        s_loaded = Load();
        s_loadedFor = g_modulePath;
        s_bLoaded = true;
    }
    return s_loaded;
}

}  // namespace

void SetGtkModulePath(const std::string& path) { g_modulePath = path; }

std::unique_ptr<UiBackend> MakeGtkUi(std::string* pError)
{
    const LoadedModule& loaded = Module();
    if (!loaded.pModule) {
        if (pError) *pError = loaded.error;
        return nullptr;
    }
    return loaded.pModule->pfnMakeUi();
}

GtkWindowInfo DescribeGtkWindow(const UiBackend& ui)
{
    const LoadedModule& loaded = Module();
    return loaded.pModule ? loaded.pModule->pfnDescribe(ui) : GtkWindowInfo{};
}

}  // namespace fw
