// Large replies on their way to a page. Turning a reply of megabytes into a script value
// on the window thread, then copying it to the web process, costs far more than the page
// reading the same bytes through the app's own scheme. So a large reply is kept here and
// the page's promise gets only its address, which the page's bridge reads at once.
//
// An address is unguessable (128 random bits), belongs to one window, and is read once:
// taking it removes it. A window's replies go when its page loads anew or the window
// goes, and any reply not read within `keep` goes at the next park, so a page that never
// asks cannot hold memory for long. Used on the window thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

// Below this size a reply goes inside the message reply itself: the second request
// would cost more than it saves.
inline constexpr std::size_t kParkedReplyMinBytes = 64 * 1024;

// Where the page reads a parked reply: vorlane://app/.reply/<32 hex digits>.
inline constexpr std::string_view kParkedReplyPrefix = "vorlane://app/.reply/";

bool is_parked_reply_uri(std::string_view uri);

// The other way: a large message of a page is posted as the body of a request to this
// address, and its reply is that request's response. A script message would be held in
// the shell once as the web view's own string and once as its UTF-8 copy before it is
// read; a request body arrives as the UTF-8 bytes themselves.
inline constexpr std::string_view kBridgeCallUri = "vorlane://app/.call";

// From this length on a page posts its message to kBridgeCallUri.
inline constexpr std::size_t kBridgeCallMinChars = 64 * 1024;

class ParkedReplies {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ParkedReplies(std::chrono::seconds keep = std::chrono::seconds(120)) : keep_(keep) {}

  // Keeps `body` for the window `window_label`; the address to read it at.
  std::string park(std::string_view window_label, std::string body, Clock::time_point now = Clock::now());

  // The body parked at `uri` for this window, no longer kept; none for an address that
  // is unknown, already read, expired or another window's (which stays parked).
  std::optional<std::string> take(std::string_view window_label, std::string_view uri,
                                  Clock::time_point now = Clock::now());

  void drop_window(std::string_view window_label);
  std::size_t size() const { return parked_.size(); }

 private:
  struct Parked {
    std::string window_label;
    std::string body;
    Clock::time_point parked_at;
  };
  std::chrono::seconds keep_;
  std::map<std::string, Parked, std::less<>> parked_;  // by address
};

// What the page's bridge receives instead of a parked value: {"ok":true,"fetch":"<address>"}.
std::string bridge_fetch_envelope(std::string_view address);

}  // namespace vorlane
