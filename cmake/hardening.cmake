# Hardening of every program of the build, for release builds on Linux
# (DT3CONV_HARDEN): fortified C library calls, stack protection and stack
# clash probes, control-flow protection of the processor, a position
# independent executable, and relocations made read-only and bound at start.
# Sanitizer and fuzzer builds leave it off: their run-time libraries intercept
# the same calls and lay memory out their own way.
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

# Level 3 fortifies calls whose sizes are known only at run time; the C
# library and compiler must both have it, else level 2.
set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
check_cxx_source_compiles([=[
#include <cstring>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
#error fortify level 3 is not supported
#endif
int main() { return 0; }
]=] DT3CONV_FORTIFY_3)
unset(CMAKE_REQUIRED_FLAGS)
if(DT3CONV_FORTIFY_3)
  set(fortify_level 3)
else()
  set(fortify_level 2)
endif()

# The C library fortifies only optimised code and warns otherwise.
add_compile_options(-U_FORTIFY_SOURCE $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=${fortify_level}>
                    -fstack-protector-strong -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  add_compile_options(-fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  add_compile_options(-mbranch-protection=standard)
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported()
add_link_options(-Wl,-z,relro -Wl,-z,now)
