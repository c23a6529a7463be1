#include "app/backend/serial/firmware/firmware_keys.hpp"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/core/failure.hpp"

namespace corvantis::serial {

FirmwareKeys parseFirmwareKeys(std::string_view jsonText) {
  // The parser's own messages quote the text near the error, which may be key material: not passed on.
  const auto json = nlohmann::json::parse(jsonText, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) throw FormatException("固件密钥配置不是有效的 JSON");
  if (!json.is_object()) throw FormatException("固件密钥配置必须是 JSON 对象");
  auto field = [&](const char* name) {
    auto it = json.find(name);
    if (it == json.end() || !it->is_string()) {
      throw FormatException(std::string("固件密钥配置缺少文本字段 ") + name);
    }
    return it->get<std::string>();
  };
  return FirmwareKeys{field("aesKey"), field("aesIv"), field("trustedPublicKey")};
}

FirmwareKeys loadFirmwareKeys(const std::filesystem::path& folder) {
  const auto file = folder / kFirmwareKeysFileName;
  // UTF-8 on both systems: Windows' narrow form of a path is the ANSI code page.
  const auto u8 = file.u8string();
  const std::string shown(u8.begin(), u8.end());
  std::ifstream in(file, std::ios::binary);
  if (!in) throw StateError("无法读取固件密钥配置: " + shown);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw StateError("无法读取固件密钥配置: " + shown);
  return parseFirmwareKeys(text);
}

}  // namespace corvantis::serial
