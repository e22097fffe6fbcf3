// The test binary, and every vorlane-invoke it starts, never reaches a public service:
// the quote addresses point at a loopback port nobody listens on unless the person
// running the tests set them. A test that replays a service sets its own address.
// The runner's start-up catch-up is off unless a test turns it on.
#include <cstdlib>
#include <initializer_list>

namespace {

struct OfflineServices {
  OfflineServices() {
    // Port 1 on loopback refuses at once, so a caller that tries fails without waiting.
    for (const char* variable : {"VORLANE_QUOTE_LIST_BASE_URL", "VORLANE_KLINE_BASE_URL"}) {
      setenv(variable, "http://127.0.0.1:1", 0);
    }
    // Tests seed their own rows; the start-up catch-up would settle and recalculate
    // behind their backs. The catch-up's own tests clear it for their runner.
    setenv("VORLANE_NO_CATCH_UP", "1", 0);
  }
};
const OfflineServices offline_services;

}  // namespace
