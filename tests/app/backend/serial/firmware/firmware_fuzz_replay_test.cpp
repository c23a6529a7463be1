// Replays the signed-message and firmware-file fuzz targets (tests/fuzz) over the committed fixtures and
// seeded mutations of them in every build; the fuzz preset runs the same targets under libFuzzer. Built
// once per target: FUZZ_CORPUS names the target's fixture folder.

#include <gtest/gtest.h>

#include "tests/support/fixture_files.hpp"
#include "tests/fuzz/fuzz_replay.hpp"

namespace corvantis {
namespace {

TEST(FirmwareFuzzReplay, CorpusAndSeededMutationsRunClean) {
  // A crash, a sanitizer report or an escaping exception fails the test.
  EXPECT_GT(testing::replayFuzzCorpus(testing::fixturePath(FUZZ_CORPUS), 20000, 9), 20u);
}

}  // namespace
}  // namespace corvantis
