#pragma once
// End-to-end runs against tools/servo_sim: a reply the loaded machine made late leaves its servo out of
// the scan or shows it timed out, as it should. Such a run is done again rather than failed.
#include <cstdio>

namespace corvantis::testing {

// Runs `run` up to `attempts` times in all, again while `missedAReply` holds for its result.
template <class Run, class Missed>
auto runRescanningOnMissedReply(int attempts, Run run, Missed missedAReply) {
  auto result = run();
  for (int attempt = 1; attempt < attempts && missedAReply(result); ++attempt) {
    std::printf("attempt %d: a servo missed a reply; running again\n", attempt);
    result = run();
  }
  return result;
}

}  // namespace corvantis::testing
