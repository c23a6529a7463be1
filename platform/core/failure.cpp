/*
 * Turns any captured exception into the text form that failure.hpp defines for it.
 */
#include "platform/core/failure.hpp"

namespace corvantis {

std::string failureText(const std::exception& failure) {
  // Failure subclasses give their own textForm(), for example "Bad state: " plus the message.
  if (auto* own = dynamic_cast<const Failure*>(&failure)) return own->textForm();
  return failure.what();
}

std::string failureText(const std::exception_ptr& failure) {
  // A null pointer carries nothing to rethrow.
  if (!failure) return "unknown failure";
  // Rethrowing is the only way to get at the exception's type.
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return failureText(e);
  } catch (...) {
    // The thrown value is not a std::exception, so it has no what() to read.
    return "unknown failure";
  }
}

}  // namespace corvantis
