// --wait SECONDS with any text: taken exactly when it is decimal digits whose
// value is 0 to 86400 (leading zeros allowed), refused with a message
// otherwise, in both spellings of the option.
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "startup.h"

namespace {

// The value the text stands for, or -1: digits only, at most 86400.
long Expected(const std::string& text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    const size_t first = text.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    const std::string digits = text.substr(first);
    if (digits.size() > 5) return -1;
    const long n = std::stol(digits);
    return n <= 86400 ? n : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const bool joined = in.Bit();
    const std::string_view rest = in.RestView();
    const std::string value(rest.substr(0, 64));
    const std::vector<std::string> args =
        joined ? std::vector<std::string>{"--once", "--wait=" + value} : std::vector<std::string>{"--once", "--wait", value};

    startup::Options opts;
    std::string error;
    const bool ok = startup::ParseOptions(args, opts, error);
    const long expected = Expected(value);
    FUZZ_CHECK(ok == (expected >= 0));
    if (ok)
        FUZZ_CHECK(opts.nWaitSeconds == expected);
    else
        FUZZ_CHECK(error.find("--wait") != std::string::npos);
    return 0;
}
