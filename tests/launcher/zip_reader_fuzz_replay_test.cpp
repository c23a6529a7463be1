// Replays the ZIP reader's fuzz target (tests/fuzz) over its committed seeds and seeded mutations of them
// in every build; the fuzz preset runs the same target under libFuzzer.

#include <gtest/gtest.h>

#include "tests/fuzz/fuzz_replay.hpp"

namespace corvantis {
namespace {

TEST(ZipReaderFuzzReplay, SeedsAndSeededMutationsRunClean) {
  // A crash, a sanitizer report or an escaping exception fails the test.
  EXPECT_EQ(testing::replayFuzzCorpus(ZIP_SEEDS, 20000, 34), 6u);
}

}  // namespace
}  // namespace corvantis
