/* consumer INPUT OUTPUT: converts the file INPUT into OUTPUT with
 * dt3_convert_buffer and prints the library's version and kernel. Exits
 * with status 1, saying why on standard error, on any failure, and when the
 * library's version is not that of the header it was built with. */
#include <dt3conv.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: consumer INPUT OUTPUT\n");
        return 1;
    }
    if (dt3_version_number() != DT3CONV_VERSION_NUMBER) {
        fprintf(stderr, "consumer: library %u, header %u\n", dt3_version_number(),
                DT3CONV_VERSION_NUMBER);
        return 1;
    }
    static unsigned char in[1 << 16];
    FILE* input = fopen(argv[1], "rb");
    if (input == NULL) {
        perror(argv[1]);
        return 1;
    }
    size_t in_size = fread(in, 1, sizeof in, input);
    int too_long = fgetc(input) != EOF;
    if (ferror(input) || too_long) {
        fprintf(stderr, "consumer: %s: %s\n", argv[1],
                too_long ? "longer than 64 KiB" : "cannot be read");
        return 1;
    }
    fclose(input);
    size_t capacity = dt3_converted_size_bound(in_size);
    unsigned char* out = malloc(capacity);
    size_t out_size = 0;
    int status =
        out == NULL ? DT3_ERROR_MEMORY : dt3_convert_buffer(in, in_size, out, capacity, &out_size);
    if (status != DT3_OK) {
        fprintf(stderr, "consumer: %s\n", dt3_status_text(status));
        return 1;
    }
    FILE* output = fopen(argv[2], "wb");
    if (output == NULL || fwrite(out, 1, out_size, output) != out_size || fclose(output) != 0) {
        perror(argv[2]);
        return 1;
    }
    free(out);
    printf("%s %s\n", dt3_version_text(), dt3_kernel_name());
    return 0;
}
