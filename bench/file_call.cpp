// The library's file call alone, for the benchmark to time beside dt3conv:
//
//     bench_file_call INPUT OUTPUT
//
// Converts INPUT into OUTPUT with dt3_convert_file and the default options
// (those of dt3conv). Exits 0 on success; 1 with the library's status, the
// side and the system's error on stderr when the call fails; 2 on a bad call.
#include <dt3conv.h>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
    if (argc != 3) {
        (void)std::fprintf(stderr, "usage: bench_file_call INPUT OUTPUT\n");
        return 2;
    }
    dt3_file_result result{};
    result.size = sizeof result;
    const int status = dt3_convert_file(argv[1], argv[2], nullptr, &result);
    if (status != DT3_OK) {
        const char* side = result.side == DT3_SIDE_INPUT    ? argv[1]
                           : result.side == DT3_SIDE_OUTPUT ? argv[2]
                                                            : "-";
        (void)std::fprintf(stderr, "bench_file_call: %s: %s%s%s\n", side, dt3_status_text(status),
                           result.system_error != 0 ? ": " : "",
                           result.system_error != 0 ? std::strerror(result.system_error) : "");
        return 1;
    }
    return 0;
}
