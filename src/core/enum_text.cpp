#include "core/enum_text.hpp"

namespace vorlane {

std::string expected_one_of(const std::string_view* texts, std::size_t count) {
  // Appended rather than "`" + string: g++ 12 at -O3 misreads that as overlapping copies.
  const auto tick = [](std::string_view t) {
    std::string out = "`";
    out += t;
    out += '`';
    return out;
  };
  if (count == 0) return "there are no variants";
  if (count == 1) return "expected " + tick(texts[0]);
  if (count == 2) return "expected " + tick(texts[0]) + " or " + tick(texts[1]);
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += tick(texts[i]);
  }
  return out;
}

}  // namespace vorlane
