// Percent-decoding of a URL's path segment or query value.
#pragma once

#include <string>
#include <string_view>

namespace vorlane {

// Each "%XY" with two hexadecimal digits becomes the byte XY; anything else, a "%" not
// followed by two such digits included, stays as it is. Decodes once: "%252e" gives "%2e".
std::string percent_decode(std::string_view text);

}  // namespace vorlane
