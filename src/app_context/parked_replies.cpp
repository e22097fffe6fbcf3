/*
 * Holds reply bodies under random addresses until the window they belong to collects them. park
 * first sweeps out expired entries and then stores the body, and take hands it over once and
 * forgets it. Time comes in as a parameter, so both judge age by the caller's clock reading.
 */
#include "app_context/parked_replies.hpp"

#include <sodium.h>

#include <iterator>

namespace vorlane {

namespace {

constexpr std::size_t kIdBytes = 16;

std::string draw_reply_id() {
  unsigned char bytes[kIdBytes];
  randombytes_buf(bytes, sizeof bytes);
  char hex[kIdBytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

}  // namespace

bool is_parked_reply_uri(std::string_view uri) { return uri.starts_with(kParkedReplyPrefix); }

std::string ParkedReplies::park(std::string_view window_label, std::string body, Clock::time_point now) {
  for (auto it = parked_.begin(); it != parked_.end();) {
    // An entry exactly keep_ old is already expired, the same limit as in take.
    it = now - it->second.parked_at >= keep_ ? parked_.erase(it) : std::next(it);
  }
  std::string address(kParkedReplyPrefix);
  address += draw_reply_id();
  parked_.emplace(address, Parked{std::string(window_label), std::move(body), now});
  return address;
}

std::optional<std::string> ParkedReplies::take(std::string_view window_label, std::string_view uri,
                                               Clock::time_point now) {
  const auto it = parked_.find(uri);
  // Another window's request gets the same answer as an unknown address and leaves the entry for
  // its owner.
  if (it == parked_.end() || it->second.window_label != window_label) return std::nullopt;
  if (now - it->second.parked_at >= keep_) {
    parked_.erase(it);
    return std::nullopt;
  }
  // Moved out before the erase, which destroys the entry.
  std::string body = std::move(it->second.body);
  parked_.erase(it);
  return body;
}

void ParkedReplies::drop_window(std::string_view window_label) {
  std::erase_if(parked_, [&](const auto& entry) { return entry.second.window_label == window_label; });
}

std::string bridge_fetch_envelope(std::string_view address) {
  std::string out = "{\"ok\":true,\"fetch\":\"";
  out += address;  // the prefix and hex digits: nothing to escape
  out += "\"}";
  return out;
}

}  // namespace vorlane
