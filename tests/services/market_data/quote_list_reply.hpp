// The quote-list service's answer to "/list=<code>,<code>,...": one line per requested
// code, the value the test gave it or an empty one, as the service answers a code it
// does not know.
#pragma once

#include <map>
#include <string>

namespace vorlane::testing {

inline std::string quote_list_reply(const std::string& codes, const std::map<std::string, std::string>& values) {
  std::string body;
  for (std::size_t start = 0; start <= codes.size();) {
    const auto comma = codes.find(',', start);
    const std::string code = codes.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const auto it = values.find(code);
    body += "var hq_str_" + code + "=\"" + (it == values.end() ? "" : it->second) + "\";\n";
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return body;
}

}  // namespace vorlane::testing
