// On x86-64: the AVX2 kernel is available, and chosen, exactly when the
// processor and the system run AVX2. The kernels ask cpuid and xgetbv
// themselves; this asks the compiler's own processor test, written apart
// from theirs, which also checks that the system saves the 256-bit
// registers. Built for x86-64 only.
#include <gtest/gtest.h>

#include <string>

#include "token_kernel.h"

namespace {

TEST(TokenKernelTest, Avx2IsChosenExactlyWhenTheProcessorRunsIt) {
    __builtin_cpu_init();
    const std::string expected = __builtin_cpu_supports("avx2") ? "avx2" : "sse2";
    EXPECT_EQ(chosen_kernel().name, expected);
    EXPECT_EQ(available_kernels().size(), expected == "avx2" ? 3U : 2U);
}

}  // namespace
