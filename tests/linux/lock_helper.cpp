// lock_helper NAME probe  -> exit 0 created, 183 already exists, 1 failed
// lock_helper NAME hold   -> takes the name, prints "ready", keeps it until
//                            its standard input closes or it is killed
#include <cstdio>
#include <string>

#include "sys.h"
#include "textconv.h"

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    const std::wstring name = textconv::FromUtf8(argv[1]);
    const HANDLE mutex = sys::CreateMutexW(nullptr, TRUE, name.c_str());
    const DWORD error = sys::GetLastError();
    if (!mutex) return 1;
    if (std::string(argv[2]) == "hold") {
        std::printf("%s\n", error == ERROR_ALREADY_EXISTS ? "exists" : "ready");
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
    }
    return error == ERROR_ALREADY_EXISTS ? 183 : 0;
}
