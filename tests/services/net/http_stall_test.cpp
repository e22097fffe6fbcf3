/*
 * Checks that a client with no overall time limit still gives up on a body that stops arriving,
 * yet reads a slow but steady one to its end. One loopback server gives both replies.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "services/net/http_client.hpp"
#include "services/net/loopback_server.hpp"

namespace vorlane {
namespace {

TEST(HttpStallLimit, AStalledBodyEndsWithoutAWholeRequestLimitAndAMovingOneDoesNot) {
  testing::LoopbackServer server;
  server.http().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("0123456789", 10);
        return true;
      }
      // Reached at offset 10. The wait lasts up to 30 s, far past the 1 s stall window, so the
      // client gives up first.
      server.hold();
      return false;
    });
  });
  server.http().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      // Offsets 0, 4096, 8192 and 12288 each send a chunk; at 16384 the body ends.
      if (offset >= 4 * 4096) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      sink.write(std::string(4096, 'x').data(), 4096);
      return true;
    });
  });
  server.start();

  HttpClientOptions options;
  options.timeout = std::chrono::milliseconds(0);  // none: only the stall limit
  options.stall_limit = StallLimit{1024, std::chrono::seconds(1)};
  HttpClient client(options);
  HttpRequest stalled;
  stalled.url = server.base_url() + "/stall";
  auto r = client.send(stalled);
  ASSERT_FALSE(r);
  // The kind tells a stall from other failures, such as a reply broken off when the provider
  // returns false.
  EXPECT_EQ(r.error().kind, HttpError::Kind::Timeout) << r.error().message;

  // 1.6 s in all, more than the stall window, at about 10 KiB/s.
  HttpRequest slow;
  slow.url = server.base_url() + "/slow";
  auto ok = client.send(slow);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->body.size(), 4u * 4096u);
  server.release();
}

}  // namespace
}  // namespace vorlane
