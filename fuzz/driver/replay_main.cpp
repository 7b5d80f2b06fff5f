// Stand-in for libFuzzer's main in ordinary builds: runs the target once on
// every file named on the command line or found in a named folder, so the
// corpus doubles as a regression test. A crash or a failed check ends the
// run with the failing file's name already printed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool RunFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "running %s (%zu bytes)\n", path.string().c_str(), bytes.size());
    std::fflush(stderr);
    // Through a copy of exactly the file's size, as libFuzzer does, so a read
    // past the end is a read past an allocation.
    std::vector<uint8_t> exact(bytes);
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    size_t runs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(arg, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& file : files) {
                if (!RunFile(file)) return 2;
                ++runs;
            }
        } else {
            if (!RunFile(arg)) return 2;
            ++runs;
        }
    }
    // An empty corpus would pass without testing anything.
    if (runs == 0) {
        std::fprintf(stderr, "no inputs given\n");
        return 2;
    }
    std::fprintf(stderr, "%zu inputs ran\n", runs);
    return 0;
}
