/*
 * Checks the sys rand/srand generator against draws worked out from the runtime's linear
 * congruential formula. An unseeded Backend behaves as if seeded with 1. The sys:: forwarders
 * reach whichever Backend is installed. A single step keeps its result within 15 bits and its
 * state within 32.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sys.h"

namespace {

// Expected values worked out from state' = state * 214013 + 2531011 (mod
// 2^32), result = (state' >> 16) & 0x7FFF, independently of the code.
struct RandCase {
    unsigned int seed;
    std::vector<int> first;
};

// Worked example: seed 1 gives state 1 × 214013 + 2531011 = 2745024, and 2745024 >> 16 = 41, the
// first draw; seed 0 yields its own sequence.
const RandCase kCases[] = {
    {1, {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464}},
    {12345, {7584, 19164, 25795, 22125, 5828, 23405, 27477, 5413, 29072, 23404}},
    {1700000000, {28462, 1027, 22663, 25444, 9533, 1366, 19789, 28945, 13691, 12556}},
    {0, {38, 7719, 21238}},
};

TEST(CrtRand, BackendGeneratorMatchesWindowsRuntime)
{
    sys::Backend machine;
    for (const RandCase& c : kCases) {
        machine.srand(c.seed);
        for (size_t i = 0; i < c.first.size(); ++i)
            EXPECT_EQ(machine.rand(), c.first[i]) << "seed " << c.seed << " draw " << i;
    }
}

TEST(CrtRand, UnseededGeneratorStartsAsSeedOne)
{
    sys::Backend machine;
    EXPECT_EQ(machine.rand(), 41);
    EXPECT_EQ(machine.rand(), 18467);
}

TEST(CrtRand, ForwardersReachTheInstalledBackend)
{
    sys::Backend machine;
    // The previous backend is put back at the end so later tests see the one they started with.
    sys::Backend* previous = sys::Install(&machine);
    sys::srand(12345);
    EXPECT_EQ(sys::rand(), 7584);
    EXPECT_EQ(&sys::Current(), &machine);
    sys::Install(previous);
}

TEST(CrtRand, StepStaysWithin15Bits)
{
    // Starting from the largest 32-bit state checks that the step wraps modulo 2^32 even where
    // unsigned long is wider.
    unsigned long state = 0xFFFFFFFFul;
    for (int i = 0; i < 1000; ++i) {
        const int r = sys::MsvcrtRandStep(state);
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 0x7FFF);
        ASSERT_LE(state, 0xFFFFFFFFul);
    }
}

}  // namespace
