// The conversion written the plain way, for comparison: one locked fread or
// fwrite per byte on default streams and the position asked with ftell after
// every token. Converts BASE.dt into BASE.dt3 like dt3conv, with no checks.
#include <cstdio>
#include <string>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        (void)std::fprintf(stderr, "usage: bench_baseline BASE\n");
        return 2;
    }
    const std::string base = argv[1];
    std::FILE* in = std::fopen((base + ".dt").c_str(), "rb");
    std::FILE* out = std::fopen((base + ".dt3").c_str(), "wb");
    if (in == nullptr || out == nullptr) {
        return 1;
    }
    (void)std::fseek(in, 0, SEEK_END);
    const long length = std::ftell(in);
    (void)std::fseek(in, 0, SEEK_SET);
    unsigned char b = 0;
    auto get = [&] {
        if (std::fread(&b, 1, 1, in) != 1) {
            b = 0;
        }
    };
    auto put = [&](unsigned char value) { (void)std::fwrite(&value, 1, 1, out); };
    for (int i = 0; i < 5; ++i) {
        get();
        put(b);
    }
    do {
        get();
        if (b < 0x20) {
            put(b);
            get();
            put(b);
        } else if (b >= 0x80 && b < 0xA0) {
            put(static_cast<unsigned char>(0x80 + ((b & 0x1C) << 1) + (b & 0x03)));
            get();
            put(b);
        } else if (b >= 0xA0 && b < 0xC0) {
            put(static_cast<unsigned char>(0xC0 + (b & 0x07)));
            get();
            put(b);
        } else {  // plain byte
            put(b);
        }
    } while (std::ftell(in) < length);
    return std::fclose(out) == 0 ? 0 : 1;
}
