// The program's command line: any arguments, known options mixed with any
// bytes. The parser answers every line with options or a message, never
// both, and the options it gives are ones the program can run with.
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "startup.h"
#include "textconv.h"

namespace {

const char* const kWords[] = {"--simulate", "--console", "--help", "-h",        "--version", "--hidden",
                              "--once",     "--list",    "--wait", "--wait=",   "--config",  "--config=",
                              "86400",      "0",         "",       "--wait=5",  "--device",  "--device=",
                              "--service",  "/dev/sg0"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    std::vector<std::string> args;
    const size_t count = in.U8() % 10;
    for (size_t i = 0; i < count && !in.Empty(); ++i) {
        const uint8_t pick = in.U8();
        const std::vector<uint8_t> bytes = in.Sized(48);
        std::string arg(bytes.begin(), bytes.end());
        // A known word, a known word with bytes after it, or bytes alone.
        if (pick < 0xC0) arg = kWords[pick % std::size(kWords)] + (pick & 0x40 ? arg : std::string());
        args.push_back(arg);
    }

    startup::Options opts;
    std::string error;
    if (!startup::ParseOptions(args, opts, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(error.empty());
    FUZZ_CHECK(!(opts.bOnce && opts.bList));
    FUZZ_CHECK(opts.nWaitSeconds >= 0 && opts.nWaitSeconds <= 86400);
    if (opts.nWaitSeconds != 0) FUZZ_CHECK(opts.bOnce);
    // The file is the argument as given, and travels back to the same bytes.
    FUZZ_CHECK(opts.configPath.empty() == opts.configArg.empty());
    FUZZ_CHECK(textconv::ToHost(opts.configPath) == opts.configArg);
    FUZZ_CHECK(opts.devicePath.empty() == opts.deviceArg.empty());
    // The service takes nothing but --simulate.
    if (opts.bService) FUZZ_CHECK(opts.configArg.empty() && opts.deviceArg.empty() && !opts.bOnce && !opts.bList);
    const std::string usage = startup::UsageText(args.empty() ? "DORV" : args[0]);
    FUZZ_CHECK(usage.rfind("Usage: ", 0) == 0);
    return 0;
}
