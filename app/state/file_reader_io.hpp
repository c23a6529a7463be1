#pragma once
// Reading the firmware file the user picked or dropped: where it is, and its bytes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/state/settings_storage_io.hpp"
#include "platform/async/event_loop.hpp"
#include "platform/async/task.hpp"

namespace corvantis::state {

// The absolute form of a picked or dropped path; none for none or empty. A "file:" URI is
// percent-decoded first. Windows: a relative path is joined to the working directory and every "/"
// becomes "\". Elsewhere: a relative path is joined to the working directory with "/".
std::optional<std::string> absoluteFilePath(const std::optional<std::string>& path, SettingsPlatform platform,
                                            const std::function<std::string()>& workingDirectory);
// The same for the platform this is built for, against the process's working directory.
std::optional<std::string> absoluteFilePath(const std::optional<std::string>& path);

// The whole file, read now; a file that cannot be read is a StateError naming it.
std::vector<std::uint8_t> readWholeFile(const std::string& path);
// The whole file, read on a helper thread so the loop never blocks on the disk; the bytes (or a
// StateError naming the file) come back as a task of `loop`.
async::Task<std::vector<std::uint8_t>> readBinaryFile(async::EventLoop& loop, std::string path);

}  // namespace corvantis::state
