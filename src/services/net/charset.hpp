// Decoding the legacy and UTF-16 bodies that public services still send, into UTF-8.
//
// Each decoder follows the decoder of the same name in the WHATWG Encoding Standard, the
// one browsers use, so a body reads here as it reads in the service's own web pages:
// it never fails, a malformed sequence becomes U+FFFD, and no byte-order mark is looked
// for (callers that sniff one strip it first).
#pragma once

#include <string>
#include <string_view>

namespace vorlane {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past
// U+10FFFF).
bool is_valid_utf8_text(std::string_view bytes);

// UTF-8 with each maximal ill-formed subpart replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// UTF-16 code units in the given byte order; an unpaired surrogate and an odd byte at
// the end each become U+FFFD.
std::string decode_utf16le(std::string_view bytes);
std::string decode_utf16be(std::string_view bytes);

// GBK and GB18030 text (the standard gives both labels one decoder): ASCII as is, 0x80
// as the euro sign, two- and four-byte sequences through glibc's GB18030 table.
// A byte that breaks a sequence and is ASCII is read again as itself, so one bad lead
// byte costs one U+FFFD and not the character after it.
std::string decode_gb18030(std::string_view bytes);

}  // namespace vorlane
