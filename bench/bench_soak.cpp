// Days of ticks at the default cycle on the simulated machine with the
// virtual clock. The camera is plugged in and unplugged at random moments;
// each unplug ends the program, which is then started again, as the service
// is on the next plug-in. Resident memory and open descriptors are read after
// the first run and at the end: both must stay flat.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "tavreltestenv.h"

namespace {

using tavreltest::TavrelEnv;

double ResidentKiB()
{
    double kib = -1;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof(line), f))
            if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atof(line + 6);
        std::fclose(f);
    }
    return kib;
}

// Bytes the program holds on the heap: resident memory also keeps pages the
// allocator has freed but not given back.
double HeapInUseKiB() { return static_cast<double>(mallinfo2().uordblks) / 1024.0; }

double OpenDescriptors()
{
    double n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n - 1;  // the listing's own descriptor
}

void BM_SoakOneDayOfTicks(benchmark::State& state)
{
    const uint64_t kDayMs = 86400ull * 1000 * static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        std::mt19937 rng(20100302);
        uint64_t elapsedMs = 0, runs = 0, sent = 0;
        double rss0 = 0, heap0 = 0, fds0 = 0;
        while (elapsedMs < kDayMs) {
            // Read between runs, where the end is read too: after the first.
            if (runs == 1) {
                rss0 = ResidentKiB();
                heap0 = HeapInUseKiB();
                fds0 = OpenDescriptors();
            }
            // Each start is a new process on the same machine as far as the
            // simulated machine goes (its mutex and handles die with it); the
            // program's own globals and the library's live on, so a leak per
            // run or per tick adds up here.
            TavrelEnv env;
            // The call log is a test aid that grows with every call.
            env.machine.SetCallLogEnabled(false);
            sim::SimCamera& cam = env.machine.PlugCamera();
            env.machine.Unplug(cam);
            env.DropPendingBroadcasts();
            // Up to 5 s without the camera, then up to two hours with it.
            const uint64_t plugMs = std::uniform_int_distribution<uint64_t>(0, 5000)(rng);
            const uint64_t unplugMs = plugMs + std::uniform_int_distribution<uint64_t>(1500, 7200000)(rng);
            bool bUnplugged = false;
            env.ui.At(plugMs, [&] { env.machine.Plug(cam); });
            env.ui.At(unplugMs, [&] {
                env.machine.Unplug(cam);
                bUnplugged = true;
            });
            env.ui.StopAt(unplugMs + 60000);  // a run the unplug did not end stops here
            env.Run();
            if (!bUnplugged || env.ui.Now() >= unplugMs + 60000) {
                state.SkipWithError("an unplug did not end the program");
                return;
            }
            elapsedMs += env.ui.Now();
            sent += cam.DateTimeCount();
            ++runs;
        }
        state.counters["runs"] = static_cast<double>(runs);
        state.counters["ticks"] = static_cast<double>(elapsedMs / 1000);
        state.counters["dates_sent"] = static_cast<double>(sent);
        state.counters["rss_kib_start"] = rss0;
        state.counters["rss_kib_end"] = ResidentKiB();
        state.counters["heap_kib_start"] = heap0;
        state.counters["heap_kib_end"] = HeapInUseKiB();
        state.counters["fds_start"] = fds0;
        state.counters["fds_end"] = OpenDescriptors();
    }
}
// One day, and ten: growth from the one to the other is a leak.
BENCHMARK(BM_SoakOneDayOfTicks)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
