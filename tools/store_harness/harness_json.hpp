#pragma once
// JSON forms for the store harness: bridge events both ways, bridge requests, and store values.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "app/backend/servo_signals.hpp"
#include "app/state/app_store.hpp"

namespace corvantis::harness {

using Json = nlohmann::ordered_json;

// {"id": N, "kind": "<name>", <fields by their names>...}; a field left out keeps its default. Unknown
// kinds, unknown fields and values of the wrong type throw std::invalid_argument.
ServoEvent eventFromJson(const Json& json);
Json eventToJson(const ServoEvent& event);

// A store value by its name, or throws std::invalid_argument for a name the store has not.
Json storeValue(const state::AppStore& store, std::string_view name);
std::vector<std::string> storeValueNames();

Json toastToJson(const state::Toast& toast);

}  // namespace corvantis::harness
