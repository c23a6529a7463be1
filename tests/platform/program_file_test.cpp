/*
 * Tests runningProgramFile with a fake of the module-name call that logs each buffer size it is
 * asked with. The buffer starts at 260 characters and doubles while the answer fills it, with the
 * last step capped at 32768. A name that still does not fit, or a call returning 0, gives no
 * result.
 */
#include "platform/win32/program_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvantis::win32 {
namespace {

// GetModuleFileNameW as Windows answers for a module named `name`, noting each buffer size asked with.
struct FakeModule {
  std::u16string name;
  std::vector<Dword>* sizes;

  Dword operator()(Handle, Wchar* buffer, Dword size) const {
    sizes->push_back(size);
    // Copies at most size - 1 characters plus a terminator. A cut name is signalled by returning
    // size itself; e.g. 260 characters in a 260 buffer fit only 259, so it returns 260 and the
    // caller retries with 520.
    const std::size_t fit = std::min<std::size_t>(name.size(), size - 1);
    std::copy_n(name.begin(), fit, buffer);
    buffer[fit] = 0;
    return fit < name.size() ? size : static_cast<Dword>(fit);
  }
};

TEST(RunningProgramFile, GrowsTheBufferUntilTheNameFits) {
  // Built with this system's separators, so that the path parts are checked on both.
  const auto install = std::filesystem::path(u"C:") / u"Program Files" / u"伺服工具";
  const std::u16string program = (install / u"corvantis.exe").u16string();
  struct Case {
    const char* name;
    std::u16string file;
    std::vector<Dword> sizes;
  } cases[] = {
      {"short", program, {260}},
      {"259 characters: fits with its NUL", std::u16string(259, u'a'), {260}},
      {"260 characters: cut short by one", std::u16string(260, u'a'), {260, 520}},
      {"1000 characters", std::u16string(1000, u'b'), {260, 520, 1040}},
      {"the longest path", std::u16string(32767, u'c'), {260, 520, 1040, 2080, 4160, 8320, 16640, 32768}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Dword> sizes;
    const auto file = runningProgramFile(FakeModule{c.file, &sizes});
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->u16string(), c.file);
    EXPECT_EQ(sizes, c.sizes);
  }
  std::vector<Dword> sizes;
  const auto cjk = runningProgramFile(FakeModule{program, &sizes});
  EXPECT_EQ(cjk->filename(), "corvantis.exe");
  EXPECT_EQ(cjk->parent_path().filename().u8string(), u8"伺服工具");
}

TEST(RunningProgramFile, FailureAndANameThatNeverFitsGiveNone) {
  std::vector<Dword> sizes;
  EXPECT_EQ(runningProgramFile([](Handle, Wchar*, Dword) -> Dword { return 0; }), std::nullopt);
  // 32768 characters never fit even the 32768 buffer, which has room for 32767, so after eight
  // sizes the result is none.
  EXPECT_EQ(runningProgramFile(FakeModule{std::u16string(32768, u'd'), &sizes}), std::nullopt);
  EXPECT_EQ(sizes.back(), 32768u);
  EXPECT_EQ(sizes.size(), 8u);
}

TEST(RunningProgramFile, TheSystemCallNamesThisTestProgram) {
  const auto file = runningProgramFile();
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->is_absolute()) << *file;
  // Holds only while the test executable is built as test_program_file.
  EXPECT_EQ(file->stem(), "test_program_file");
  EXPECT_TRUE(std::filesystem::exists(*file)) << *file;
}

}  // namespace
}  // namespace corvantis::win32
