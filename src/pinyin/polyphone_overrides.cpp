#include "pinyin/polyphone_overrides.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/utf8.hpp"

namespace vorlane {
namespace {

using utf8::is_white_space;

// Phrase -> syllables. The text is written the way the table has always been edited
// (CRLF line ends, two-space indent, one phrase a line); only its content matters here.
constexpr std::string_view kOverridesJson =
    "{\r\n"
    "  \"银行\": [\"yin\", \"hang\"],\r\n"
    "  \"行长\": [\"hang\", \"zhang\"],\r\n"
    "  \"重工\": [\"zhong\", \"gong\"],\r\n"
    "  \"重庆\": [\"chong\", \"qing\"],\r\n"
    "  \"长城\": [\"chang\", \"cheng\"],\r\n"
    "  \"长江\": [\"chang\", \"jiang\"],\r\n"
    "  \"朝阳\": [\"chao\", \"yang\"],\r\n"
    "  \"乐视\": [\"le\", \"shi\"],\r\n"
    "  \"中信银行\": [\"zhong\", \"xin\", \"yin\", \"hang\"],\r\n"
    "  \"平安银行\": [\"ping\", \"an\", \"yin\", \"hang\"],\r\n"
    "  \"招商银行\": [\"zhao\", \"shang\", \"yin\", \"hang\"],\r\n"
    "  \"兴业银行\": [\"xing\", \"ye\", \"yin\", \"hang\"],\r\n"
    "  \"农业银行\": [\"nong\", \"ye\", \"yin\", \"hang\"],\r\n"
    "  \"建设银行\": [\"jian\", \"she\", \"yin\", \"hang\"],\r\n"
    "  \"工商银行\": [\"gong\", \"shang\", \"yin\", \"hang\"],\r\n"
    "  \"交通银行\": [\"jiao\", \"tong\", \"yin\", \"hang\"]\r\n"
    "}\r\n";

std::u32string trimmed(std::u32string s) {
  const auto first = std::find_if_not(s.begin(), s.end(), is_white_space);
  const auto last = std::find_if_not(s.rbegin(), std::make_reverse_iterator(first), is_white_space).base();
  return std::u32string(first, last);
}

}  // namespace

std::string_view embedded_polyphone_overrides_json() {
  return kOverridesJson;
}

std::vector<PolyphoneOverride> parse_polyphone_overrides(std::string_view json_text) {
  // ordered_json keeps the text's order, which decides the order among phrases of equal
  // length; that order cannot change a result, but a stable one keeps runs comparable.
  const auto doc = nlohmann::ordered_json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return {};
  for (const auto& [phrase, syllables] : doc.items()) {
    if (!syllables.is_array()) return {};
    for (const auto& s : syllables) {
      if (!s.is_string()) return {};
    }
  }

  std::vector<PolyphoneOverride> table;
  for (const auto& [phrase, syllables] : doc.items()) {
    PolyphoneOverride entry;
    entry.chars = trimmed(utf8::decode_code_points(phrase));
    if (entry.chars.empty()) continue;
    for (const auto& s : syllables) {
      std::u32string syllable = trimmed(utf8::decode_code_points(s.get_ref<const std::string&>()));
      if (syllable.empty()) continue;
      for (auto& c : syllable) {
        if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
      }
      utf8::append(entry.abbr, syllable.front());
      for (char32_t c : syllable) utf8::append(entry.full, c);
    }
    if (entry.full.empty()) continue;
    table.push_back(std::move(entry));
  }
  std::stable_sort(table.begin(), table.end(), [](const PolyphoneOverride& a, const PolyphoneOverride& b) {
    return a.chars.size() > b.chars.size();
  });
  return table;
}

std::span<const PolyphoneOverride> polyphone_overrides() {
  // A function-local static: the first caller builds it, concurrent first callers wait.
  static const std::vector<PolyphoneOverride> table = parse_polyphone_overrides(kOverridesJson);
  return table;
}

}  // namespace vorlane
