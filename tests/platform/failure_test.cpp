/*
 * Checks failureText. StateError gets a "Bad state: " prefix and FormatException a
 * "FormatException: " prefix, while what() and message() stay bare. A thrown non-exception and a
 * null exception_ptr both read "unknown failure".
 */
#include "platform/core/failure.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvantis {
namespace {

// A Failure subclass with no text form of its own shows just its message.
class DomainFailure : public Failure {
 public:
  using Failure::Failure;
};

TEST(FailureText, GivesEachKindItsTextForm) {
  EXPECT_EQ(failureText(StateError("无法打开串口 COM7（错误码 2）")), "Bad state: 无法打开串口 COM7（错误码 2）");
  EXPECT_EQ(failureText(FormatException("Invalid header")), "FormatException: Invalid header");
  EXPECT_EQ(failureText(DomainFailure("等待响应超时")), "等待响应超时");
  EXPECT_EQ(failureText(std::runtime_error("plain")), "plain");
}

TEST(FailureText, WorksThroughExceptionPointers) {
  EXPECT_EQ(failureText(std::make_exception_ptr(StateError("x"))), "Bad state: x");
  EXPECT_EQ(failureText(std::make_exception_ptr(42)), "unknown failure");
  EXPECT_EQ(failureText(std::exception_ptr{}), "unknown failure");
}

TEST(FailureText, MessageStaysTheBareMessage) {
  StateError error("端口已关闭");
  EXPECT_STREQ(error.what(), "端口已关闭");
  EXPECT_EQ(error.message(), "端口已关闭");
}

}  // namespace
}  // namespace corvantis
