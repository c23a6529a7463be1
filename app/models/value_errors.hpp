#pragma once
// Errors of the value models: bad arguments, indices and ranges. Their text form names what was wrong.

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "platform/core/failure.hpp"
#include "platform/core/real_text.hpp"

namespace corvantis::models {

// An argument outside what a call accepts. `name` may be empty when the message names the arguments.
class ArgumentError : public Failure {
 public:
  ArgumentError(std::string name, std::string message, std::optional<double> value = std::nullopt)
      : Failure(std::move(message)), _name(std::move(name)), _value(value) {}

  const std::string& name() const noexcept { return _name; }
  const std::optional<double>& value() const noexcept { return _value; }

  std::string textForm() const override {
    std::ostringstream out;
    out << "Invalid argument";
    if (!_name.empty()) out << " (" << _name << ")";
    out << ": " << message();
    if (_value) out << ": " << realText(*_value);
    return out.str();
  }

 private:
  std::string _name;
  std::optional<double> _value;
};

// A value outside its allowed range.
class RangeError : public Failure {
 public:
  RangeError(std::string name, std::int64_t value, std::int64_t lo, std::int64_t hi)
      : Failure(describe(name, value, lo, hi)), _name(std::move(name)) {}
  const std::string& name() const noexcept { return _name; }

 private:
  static std::string describe(const std::string& name, std::int64_t value, std::int64_t lo, std::int64_t hi) {
    std::ostringstream out;
    out << "Invalid value (" << name << "): " << value << " not in inclusive range " << lo << ".." << hi;
    return out.str();
  }
  std::string _name;
};

// An index outside a list; always names "index".
class IndexError : public RangeError {
 public:
  IndexError(std::int64_t index, std::int64_t length) : RangeError("index", index, 0, length - 1) {}
};

}  // namespace corvantis::models
