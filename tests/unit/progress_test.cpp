/*
 * Checks the text of two status lines: the progress line, which must fit a width and a buffer, and
 * the line printed when a run is interrupted. The progress tests pass fixed counts and an elapsed
 * time to format_progress, so no clock is involved, and compare both the text and the returned
 * length. The interrupt test builds its text in a MessageLine that each row starts empty and drops
 * after comparing.
 */
#include "progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// `widest` counts characters without the terminating null and is inclusive: the whole line has 62,
// so it fits at 62 and loses its rate at 61. An empty `line` means that not even the shortest form
// fits.
struct Case {
    ProgressCounts counts;
    std::size_t widest;
    std::string line;
};

// 12 MiB in 4 s throughout: "12.0 MiB, 3.0 MiB/s".
TEST(Progress, DropsWholeFieldsToFit) {
    const ProgressCounts known{
        .converted = 12, .failed = 1, .total = 3000, .bytes = 12 << 20, .typing = false};
    // A total of -1 leaves out the "of N" part, and a failed count of 0 leaves out its field.
    const ProgressCounts counting{
        .converted = 1, .failed = 0, .total = -1, .bytes = 12 << 20, .typing = false};
    // With a total, "file" or "files" agrees with the total and not with the converted count: "0
    // of 1 file".
    const ProgressCounts one{
        .converted = 0, .failed = 2, .total = 1, .bytes = 12 << 20, .typing = false};
    const std::string whole = "dt3conv-batch: 12 of 3000 files, 1 failed, 12.0 MiB, 3.0 MiB/s";
    // Fields go from the right, the rate first, then the size and the failures; the program's name
    // goes last. The known line thus shrinks from 62 to 51, 41, 31 and 16 characters, and each
    // pair of rows sits on both sides of such a step.
    const Case cases[] = {
        {known, 160, whole},
        {known, whole.size(), whole},
        {known, whole.size() - 1, "dt3conv-batch: 12 of 3000 files, 1 failed, 12.0 MiB"},
        {known, 51, "dt3conv-batch: 12 of 3000 files, 1 failed, 12.0 MiB"},
        {known, 50, "dt3conv-batch: 12 of 3000 files, 1 failed"},
        {known, 41, "dt3conv-batch: 12 of 3000 files, 1 failed"},
        {known, 40, "dt3conv-batch: 12 of 3000 files"},
        {known, 31, "dt3conv-batch: 12 of 3000 files"},
        {known, 30, "12 of 3000 files"},
        {known, 16, "12 of 3000 files"},
        {known, 15, ""},
        {counting, 160, "dt3conv-batch: 1 file, 12.0 MiB, 3.0 MiB/s"},
        {counting, 42, "dt3conv-batch: 1 file, 12.0 MiB, 3.0 MiB/s"},
        {counting, 41, "dt3conv-batch: 1 file, 12.0 MiB"},
        {one, 160, "dt3conv-batch: 0 of 1 file, 2 failed, 12.0 MiB, 3.0 MiB/s"},
    };
    for (const Case& row : cases) {
        // Larger than the greatest `widest`, 160, so that only the width shortens these lines.
        char line[200];
        const std::size_t length =
            format_progress(row.counts, 4.0, "dt3conv-batch", row.widest, line, sizeof line);
        EXPECT_EQ(std::string(line), row.line) << "in " << row.widest;
        EXPECT_EQ(length, row.line.size()) << "in " << row.widest;
    }
}

TEST(Progress, NeverPastItsBuffer) {
    const ProgressCounts counts{
        .converted = 12, .failed = 1, .total = 3000, .bytes = 0, .typing = false};
    // Room for 19 characters and the null: the 31 with the program's name do not fit, the 16
    // without it do, although the width allows 160.
    char line[20];
    EXPECT_EQ(format_progress(counts, 1.0, "dt3conv-batch", 160, line, sizeof line), 16U);
    EXPECT_STREQ(line, "12 of 3000 files");
}

// With a `list`, the line gives `listed` in place of `failed`; without one, it gives the failures,
// if any, and how to run again.
struct InterruptCase {
    InterruptCounts counts;
    std::string line;
};

TEST(Progress, SaysWhatAnInterruptLeft) {
    // A check says "matched" and its advice has no -u. A list not read whole still ends with the
    // advice to run again, and a list's name holding a newline is quoted for the shell.
    const InterruptCase cases[] = {
        {{.converted = 14556,
          .failed = 0,
          .listed = 0,
          .list = nullptr,
          .list_whole = false,
          .check = false},
         "dt3conv-batch: Interrupted: 14556 files converted; run again with -u to convert the "
         "rest"},
        {{.converted = 1,
          .failed = 3,
          .listed = 0,
          .list = nullptr,
          .list_whole = false,
          .check = false},
         "dt3conv-batch: Interrupted: 1 file converted, 3 failed; run again with -u to convert "
         "the rest"},
        {{.converted = 120,
          .failed = 2,
          .listed = 0,
          .list = nullptr,
          .list_whole = false,
          .check = true},
         "dt3conv-batch: Interrupted: 120 files matched, 2 failed; run again to check the rest"},
        {{.converted = 14556,
          .failed = 3,
          .listed = 15448,
          .list = "redo",
          .list_whole = true,
          .check = false},
         "dt3conv-batch: Interrupted: 14556 files converted, 15448 not converted, listed in redo"},
        {{.converted = 5, .failed = 0, .listed = 1, .list = "-", .list_whole = true, .check = true},
         "dt3conv-batch: Interrupted: 5 files matched, 1 not matched, listed on standard output"},
        {{.converted = 5,
          .failed = 0,
          .listed = 12,
          .list = "re\ndo",
          .list_whole = false,
          .check = false},
         "dt3conv-batch: Interrupted: 5 files converted, 12 not converted, listed in "
         "'re'$'\\n''do', and more not read; run again with -u to convert the rest"},
    };
    for (const InterruptCase& row : cases) {
        MessageLine line{};
        add_interrupt_line(line, row.counts, "dt3conv-batch");
        EXPECT_EQ(std::string(line.text, line.length), row.line);
        drop_line(line);
    }
}

}  // namespace
