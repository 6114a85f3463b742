// On x86-64: the AVX2 kernel is available, and chosen, exactly when the
// processor and the system run AVX2. Asked here of the processor directly
// (cpuid, and xgetbv for the system's saving of the 256-bit registers), not
// through the compiler's test that the kernels use. Built for x86-64 only.
#include <cpuid.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "token_kernel.h"

namespace {

bool runs_avx2() {
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) {
        return false;
    }
    unsigned low = 0;
    unsigned high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    constexpr unsigned SSE_AND_AVX_STATE = 0x6;
    if ((low & SSE_AND_AVX_STATE) != SSE_AND_AVX_STATE) {
        return false;
    }
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
}

TEST(TokenKernelTest, Avx2IsChosenExactlyWhenTheProcessorRunsIt) {
    const std::string expected = runs_avx2() ? "avx2" : "sse2";
    EXPECT_EQ(chosen_kernel().name, expected);
}

}  // namespace
