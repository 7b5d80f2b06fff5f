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
// The program's arguments after its name, in the host-name form of
// textconv (on Windows taken from the wide command line).
std::vector<std::string> Arguments(int argc, char** argv);
// Says on standard error why the --config file will not be read, if it will not.
void ReportUnreadableConfig(const Options& opts);

}  // namespace startup
