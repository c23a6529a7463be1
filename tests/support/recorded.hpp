#pragma once
// Checked reads of what a fake recorded. A fault that stops every request or reply leaves the records
// empty; the test must then fail with a message, not read past the end and crash.

#include <cstddef>
#include <stdexcept>

namespace corvantis::testing {

// The element `fromEnd` places before the last one (0: the last).
template <class List>
typename List::value_type lastOf(const List& list, std::size_t fromEnd = 0) {
  if (list.size() <= fromEnd) throw std::logic_error("fewer records than the test reads");
  return list[list.size() - 1 - fromEnd];
}

template <class List>
typename List::value_type firstOf(const List& list) {
  if (list.empty()) throw std::logic_error("fewer records than the test reads");
  return list.front();
}

}  // namespace corvantis::testing
