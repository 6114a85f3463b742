/*
 * Tests how open_converter hands out channel pairs from a limited table. One test takes pairs
 * until none is left and then gives one back; in the other, threads take and return pairs at the
 * same time. The table outlives each test, so a pair is returned through close_converter once its
 * checks are done.
 */
#include "convert_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "byte_file.h"

namespace {

// Every converter holds two channels of the table that no other holds, as
// many converters as the table has pairs, and a pair given back is held
// again.
TEST(ConverterTest, ConvertersHoldDistinctChannelsUpToTheTable) {
    std::vector<Converter> converters(MOST_CONVERTERS);
    std::vector<int> channels;
    for (Converter& converter : converters) {
        ASSERT_TRUE(open_converter(converter, chosen_kernel().rewrite));
        channels.push_back(converter.input);
        channels.push_back(converter.output);
    }
    // Holds only if no pair is in use when the test begins.
    EXPECT_EQ(converters[0].input, 1);
    EXPECT_EQ(converters[0].output, 2);
    std::sort(channels.begin(), channels.end());
    // Sorting puts equal numbers side by side, so 1, 2, 2, 3 would stop the search at the first 2.
    EXPECT_EQ(std::adjacent_find(channels.begin(), channels.end()), channels.end())
        << "two converters hold one channel";
    EXPECT_GE(channels.front(), 1);
    EXPECT_LE(channels.back(), CHANNEL_COUNT);
    Converter more{};
    EXPECT_FALSE(open_converter(more, chosen_kernel().rewrite)) << "more converters than pairs";
    // Noted before the close: with all other pairs held, this is the only one the next open can
    // get.
    const int input = converters[5].input;
    close_converter(converters[5]);
    ASSERT_TRUE(open_converter(more, chosen_kernel().rewrite));
    EXPECT_EQ(more.input, input) << "a pair given back was not held again";
    close_converter(more);
    for (Converter& converter : converters) {
        close_converter(converter);
    }
}

// Converters opened on many threads at once still hold distinct channels.
TEST(ConverterTest, ThreadsOpeningConvertersAtOnceGetDistinctChannels) {
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 200;
    std::atomic<bool> shared{false};
    // Channels count from 1, so the extra slot lets a channel number be the index.
    std::vector<std::atomic<int>> holders(CHANNEL_COUNT + 1);
    std::vector<std::thread> threads;
    threads.reserve(THREADS);
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < ROUNDS; ++round) {
                Converter converter{};
                if (!open_converter(converter, chosen_kernel().rewrite)) {
                    shared = true;
                    return;
                }
                // fetch_add returns the count before the addition: 0 for a sole holder, 1 if
                // another thread holds the same channel.
                if (holders[static_cast<std::size_t>(converter.input)].fetch_add(1) != 0) {
                    shared = true;
                }
                // Must come before the close, or the pair's next holder could still find a count
                // of 1.
                holders[static_cast<std::size_t>(converter.input)].fetch_sub(1);
                close_converter(converter);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(shared) << "two threads held one converter's channels at once";
}

}  // namespace
