#pragma once
// Turns the percent reported for one stage of a servo's upgrade into the overall percent of that upgrade.

#include <optional>
#include <string_view>

namespace corvantis::models {

// parse 0-5, connect 5-10, handshake 10-20, erase 20-30, write 30-85, verify 85-95, execute 95-98,
// reconnect 98-100 (percent clamped to 0..100, NaN as 0); "completed" is 100. Any other stage (such as "retry") is
// none: the caller keeps its previous value.
std::optional<double> firmwareOverallProgress(std::string_view stage, double percent);

}  // namespace corvantis::models
