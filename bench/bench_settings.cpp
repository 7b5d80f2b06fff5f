// What reading the setting file costs a run: the eight keys the program and
// the library ask for, one call each, from a 16 MiB file of short lines (the
// largest one read). Beside it, the floor any reader pays: the file read
// whole and its lines counted.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "profile.h"
#include "textconv.h"

namespace {

namespace fs = std::filesystem;

// Two copies of the same file: a run alternates them, so every run finds a
// file it has not parsed yet.
struct BigFiles {
    fs::path dir = fs::temp_directory_path() / ("dorv-bench-settings-" + std::to_string(::getpid()));
    std::wstring names[2];
    std::wstring small;
    size_t bytes = 0;
    size_t lines = 0;

    BigFiles()
    {
        fs::create_directories(dir);
        std::string text = "[AppConfig]\nShow=1\nSendDateTimeCycle=1000\nPID=Video Camera\nVID=DORV\n"
                           "AlignToSecond=1\nTimeZone=local\nAllCameras=0\n[UsbLib]\nAccessCode=x\n[Padding]\n";
        for (unsigned i = 0; text.size() < profileLimit() - 16; ++i) text += "k" + std::to_string(i % 1000) + "=1\n";
        bytes = text.size();
        for (char c : text) lines += c == '\n';
        for (int i = 0; i < 2; ++i) {
            const fs::path file = dir / ("DORV" + std::to_string(i) + ".ini");
            std::ofstream(file, std::ios::binary) << text;
            // Settled, as a user's file is: a file written moments ago is
            // read again on every ask.
            fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
            names[i] = textconv::FromPath(file);
        }
        std::ofstream(dir / "small.ini") << "[AppConfig]\nShow=1\n";
        small = textconv::FromPath(dir / "small.ini");
    }
    ~BigFiles() { fs::remove_all(dir); }
    static size_t profileLimit() { return sysprofile::kMaxFileBytes; }
};

BigFiles& Files()
{
    static BigFiles files;
    return files;
}

// Large blocks are mapped on their own and counted apart.
double HeapMiB()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double PeakResidentMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The reference: read the file whole and count its lines.
void BM_ReadAndCountLines(benchmark::State& state)
{
    BigFiles& files = Files();
    const std::string path = textconv::ToHost(files.names[0]);
    size_t lines = 0;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        lines = 0;
        for (const char* p = data.data(); (p = static_cast<const char*>(std::memchr(p, '\n', data.data() + data.size() - p))); ++p)
            ++lines;
        benchmark::DoNotOptimize(lines);
    }
    if (lines != files.lines) state.SkipWithError("the lines were not all counted");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files.bytes));
}
BENCHMARK(BM_ReadAndCountLines)->Unit(benchmark::kMillisecond);

// One run's reads, as the program makes them.
void BM_EightKeysOfARun(benchmark::State& state)
{
    BigFiles& files = Files();
    // What a run keeps is measured from a reader that holds only a small file.
    sysprofile::GetInt(L"AppConfig", L"Show", 1, files.small.c_str());
    const double heap0 = HeapMiB();
    double heapHeld = 0;
    int n = 0;
    wchar_t text[256];
    bool ok = true;
    for (auto _ : state) {
        const wchar_t* name = files.names[n++ & 1].c_str();
        ok &= sysprofile::GetInt(L"AppConfig", L"Show", 1, name) == 1;
        ok &= sysprofile::GetInt(L"AppConfig", L"SendDateTimeCycle", 0, name) == 1000;
        ok &= sysprofile::GetString(L"AppConfig", L"PID", L"", text, 256, name) == 12;
        ok &= sysprofile::GetString(L"AppConfig", L"VID", L"", text, 256, name) == 4;
        ok &= sysprofile::GetInt(L"AppConfig", L"AlignToSecond", 0, name) == 1;
        ok &= sysprofile::GetString(L"AppConfig", L"TimeZone", L"", text, 256, name) == 5;
        ok &= sysprofile::GetInt(L"AppConfig", L"AllCameras", 1, name) == 0;
        ok &= sysprofile::GetString(L"UsbLib", L"AccessCode", L"", text, 256, name) == 1;
        heapHeld = HeapMiB() - heap0;
    }
    if (!ok) state.SkipWithError("a key read wrong");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files.bytes));
    state.counters["heap_held_MiB"] = heapHeld;
    state.counters["peak_rss_MiB"] = PeakResidentMiB();
}
BENCHMARK(BM_EightKeysOfARun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
