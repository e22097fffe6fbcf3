/*
 * Turns a reply body into text, testing UTF-8 validity first, then byte-order marks.
 */
#include "services/market_data/quote_text.hpp"

#include "services/net/charset.hpp"

namespace vorlane {

std::string decode_quote_text(std::string_view bytes) {
  if (is_valid_utf8_text(bytes)) return std::string(bytes);
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16le(bytes.substr(2));
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16be(bytes.substr(2));
  // GB18030 extends GBK, so this also reads plain GBK bodies.
  return decode_gb18030(bytes);
}

}  // namespace vorlane
