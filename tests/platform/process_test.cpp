#include "platform/win32/process.hpp"

#include <gtest/gtest.h>

#include "platform/win32/os_error.hpp"

namespace corvantis::win32 {
namespace {

namespace fs = std::filesystem;

TEST(QuoteWindowsArgument, FollowsTheStandardParsingRules) {
  struct Case {
    std::u16string argument, quoted;
  } cases[] = {
      {u"plain", u"plain"},
      {u"C:\\path\\to", u"C:\\path\\to"},  // backslashes alone are literal
      {u"", u"\"\""},
      {u"with space", u"\"with space\""},
      {u"tab\there", u"\"tab\there\""},
      {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
      {u"\"", u"\"\\\"\""},
      {u"trailing\\", u"trailing\\"},
      {u"trailing \\", u"\"trailing \\\\\""},     // doubled before the closing quote
      {u"a\\\"b", u"\"a\\\\\\\"b\""},             // a\"b: two backslashes for the one, one for the quote
      {u"a\\\\b c", u"\"a\\\\b c\""},             // not before a quote: kept as they are
      {u"伺服 ✓", u"\"伺服 ✓\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteWindowsArgument(c.argument), c.quoted);
  EXPECT_EQ(windowsCommandLine(u"C:\\Program Files\\app.exe", {u"-a", u"b c"}),
            u"\"C:\\Program Files\\app.exe\" -a \"b c\"");
  EXPECT_EQ(windowsCommandLine(u"C:\\app.exe", {}), u"\"C:\\app.exe\"");
}

TEST(StartDetachedProcess, AProgramThatIsNotThereFailsWithTheSystemsNumber) {
  const fs::path missing = fs::temp_directory_path() / "corvantis-no-such-program.exe";
  try {
    startDetachedProcess({missing, {}, std::nullopt, 0});
    FAIL() << "started";
  } catch (const OsError& error) {
    EXPECT_EQ(error.code(), 2);  // ERROR_FILE_NOT_FOUND, ENOENT
    EXPECT_EQ(std::string(error.what()), osErrorMessage(2) + " (os error 2)");
  }
}

}  // namespace
}  // namespace corvantis::win32
