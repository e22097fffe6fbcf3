/*
 * Derives a row's column name from a JSON key by lowering ASCII capitals.
 */
#include "core/record.hpp"

namespace vorlane {

std::string snake_case(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 4);
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      // Each capital gets its own underscore, so userID gives user_i_d.
      if (!out.empty()) out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace vorlane
