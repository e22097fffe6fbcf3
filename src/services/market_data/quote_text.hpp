// The text of a quote service's reply body. The real-time list service answers in GBK,
// but nothing in the reply says so, so the bytes decide: a body that is already UTF-8,
// or carries a byte-order mark, is read as what it is.
#pragma once

#include <string>
#include <string_view>

namespace vorlane {

// Valid UTF-8 is taken unchanged, a leading byte-order mark included. Otherwise the
// first bytes choose: EF BB BF UTF-8, FF FE UTF-16 little-endian, FE FF UTF-16
// big-endian (the mark dropped in each case), anything else GBK. Malformed sequences
// become U+FFFD; this never fails.
std::string decode_quote_text(std::string_view bytes);

}  // namespace vorlane
