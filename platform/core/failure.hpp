#pragma once
// Failure types shared by every subsystem, and the one function that gives a failure's text form.
//
// Text forms, which messages embed wherever a failure is put into another message:
//   StateError        "Bad state: " + message
//   FormatException   "FormatException: " + message
//   domain exceptions (link, boot loader, signature, ...) their message, unless they say otherwise
//   anything else     what()

#include <exception>
#include <string>

namespace corvantis {

// Base of the application's own exceptions: a message and a text form.
class Failure : public std::exception {
 public:
  explicit Failure(std::string message) : _message(std::move(message)) {}
  const char* what() const noexcept override { return _message.c_str(); }
  const std::string& message() const noexcept { return _message; }
  virtual std::string textForm() const { return _message; }

 private:
  std::string _message;
};

// A call made in a state that does not allow it.
class StateError : public Failure {
 public:
  using Failure::Failure;
  static std::string textFormOf(const std::string& message) { return "Bad state: " + message; }
  std::string textForm() const override { return textFormOf(message()); }
};

// Malformed input, such as a bad firmware file.
class FormatException : public Failure {
 public:
  using Failure::Failure;
  std::string textForm() const override { return "FormatException: " + message(); }
};

std::string failureText(const std::exception& failure);
std::string failureText(const std::exception_ptr& failure);

}  // namespace corvantis
