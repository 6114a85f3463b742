// On x86-64: the AVX2 and AVX-512BW kernels are available, and the fastest
// of them chosen, exactly when the processor and the system run them. The
// kernels ask cpuid and xgetbv themselves; this asks the compiler's own
// processor test, written apart from theirs, which also checks that the
// system saves the 256-bit and 512-bit registers. Built for x86-64 only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "token_kernel.h"

namespace {

TEST(TokenKernelTest, Avx2AndAvx512bwAreChosenExactlyWhenTheProcessorRunsThem) {
    __builtin_cpu_init();
    std::vector<std::string> expected = {"portable", "sse2"};
    if (__builtin_cpu_supports("avx2")) {
        expected.emplace_back("avx2");
        if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi")) {
            expected.emplace_back("avx512bw");
        }
    }
    std::vector<std::string> names;
    for (const KernelVersion& version : available_kernels()) {
        names.emplace_back(version.name);
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(chosen_kernel().name, expected.back());
}

}  // namespace
