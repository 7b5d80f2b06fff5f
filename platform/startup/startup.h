// Command line of the program.
#pragma once

#include <string>
#include <vector>

namespace startup {

struct Options {
    bool bSimulate = false;
    bool bConsole = false;
    bool bHelp = false;
    bool bVersion = false;
    std::wstring configPath;
    std::string configArg;  // as given, for messages
};

// False with a message for an unknown option or a missing argument.
bool ParseOptions(const std::vector<std::string>& args, Options& opts, std::string& error);
std::string UsageText();
// A desktop session to open a window on.
bool DisplayAvailable();
// Command-line text (the locale's multibyte encoding) as a wide path.
std::wstring WidenArgument(const std::string& text);

}  // namespace startup
