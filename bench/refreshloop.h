// The measured loop of a refresh benchmark: one refresh of the wrapper's
// list per iteration, then `between` outside the timing.
#pragma once

#include <benchmark/benchmark.h>

#include "massstoragedeviceagentex.h"

template <typename Between>
void RefreshLoop(benchmark::State& state, C_MassStorageDeviceAgentEx& wrapper, Between&& between)
{
    for (auto _ : state) {
        if (!wrapper.RefreshDevices(0, 1, 1)) {
            state.SkipWithError("refresh refused");
            break;
        }
        state.PauseTiming();
        between();
        state.ResumeTiming();
    }
}
