#pragma once
// The two text tables (zh-CN, the default, and en-US) and their lookup. Every text a user reads comes
// from here by its dotted key, apart from the bridge's own messages and a few fixed literals.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace corvantis::i18n {

// A value put into a `{name}` placeholder: integers print in decimal, texts as they are.
class TextValue {
 public:
  TextValue(std::string text) : _text(std::move(text)) {}            // NOLINT: implicit on purpose
  TextValue(const char* text) : _text(text) {}                        // NOLINT
  TextValue(std::int64_t value) : _text(std::to_string(value)) {}    // NOLINT
  TextValue(int value) : _text(std::to_string(value)) {}             // NOLINT
  const std::string& text() const { return _text; }

 private:
  std::string _text;
};

// Placeholder values, replaced in this order.
using TextValues = std::vector<std::pair<std::string, TextValue>>;

namespace detail {

// One locale's table: key -> text.
class Lookup {
 public:
  explicit Lookup(std::unordered_map<std::string_view, std::string_view> texts) : _texts(std::move(texts)) {}
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;

  // The key's text with the values put in one after the other; a missing key gives the key itself.
  std::string tr(std::string_view key, const TextValues& values = {}) const;
  bool contains(std::string_view key) const { return _texts.contains(key); }

 private:
  std::unordered_map<std::string_view, std::string_view> _texts;
};

}  // namespace detail

class AppStrings {
 public:
  static const detail::Lookup& zhCn();
  static const detail::Lookup& enUs();
  // "en-US" gives the English table; any other value the Chinese one.
  static const detail::Lookup& forLocale(std::string_view locale);
};

}  // namespace corvantis::i18n
