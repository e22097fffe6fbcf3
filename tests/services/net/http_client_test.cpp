/*
 * Sends real requests through HttpClient to an HTTP server on the loopback interface and checks
 * both what arrived there and what came back. Handlers run on the server's side and record
 * requests, which the tests read once the reply is in. A reply with an error status counts as a
 * success, while timeouts, refused connections, cut bodies, malformed requests and stopped
 * transfers come back as error values with a kind. These tests need cpp-httplib; without it a
 * single skipped test takes their place.
 */
#include "services/net/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "services/net/loopback_server.hpp"

namespace vorlane {
namespace {

using namespace std::chrono_literals;

#ifdef VORLANE_HAVE_LOOPBACK_HTTPLIB

using testing::LoopbackServer;

// Checks nothing, so that the tests can also build requests the client has to refuse.
HttpRequest request(std::string method, std::string url) {
  HttpRequest req;
  req.method = std::move(method);
  req.url = std::move(url);
  return req;
}
HttpRequest get(std::string url) { return request("GET", std::move(url)); }

HttpClientOptions timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total) {
  HttpClientOptions options;
  options.connect_timeout = connect;
  options.timeout = total;
  return options;
}

// A missing header gives a marker text, so a header that was not sent can be told from one sent
// empty.
std::string header_of(const LoopbackServer::Seen& seen, const std::string& name) {
  auto it = seen.headers.find(name);
  return it == seen.headers.end() ? std::string("<absent>") : it->second;
}

// Echoes what arrived: the method and body in the reply, the request in the record.
void echo(LoopbackServer& server, const httplib::Request& req, httplib::Response& res) {
  server.record(req);
  res.set_header("X-Seen-Method", req.method);
  res.set_content(req.method + ":" + req.body, "text/plain");
}

TEST(HttpClient, SendsMethodsHeadersAndBodiesAndReadsTheReply) {
  LoopbackServer server;
  auto handler = [&](const httplib::Request& req, httplib::Response& res) { echo(server, req, res); };
  server.http().Get("/echo", handler);
  server.http().Post("/echo", handler);
  server.http().Put("/echo", handler);
  server.http().Delete("/echo", handler);
  server.http().Options("/echo", handler);
  server.start();

  HttpClientOptions options;
  // These go out with each request of this client unless the request names the same header itself,
  // as it does with Referer below.
  options.default_headers = {{"User-Agent", "vorlane-test"}, {"Referer", "https://default.example"}};
  HttpClient client(options);

  struct Case {
    const char* method;
    std::optional<std::string> body;
    const char* reply;
    const char* length;  // the Content-Length that arrived
  };
  // The lengths are the byte counts of the bodies: {"x":1} has 7 and gone has 4. Without a body,
  // POST still announces a length of 0, while GET and OPTIONS send no length at all.
  const Case cases[] = {
      {"GET", std::nullopt, "GET:", "<absent>"},
      // A form on a GET stays a GET and is sent (this server does not hand it over).
      {"GET", "a=1&b=2", "GET:", "7"},
      {"POST", "{\"x\":1}", "POST:{\"x\":1}", "7"},
      {"POST", std::nullopt, "POST:", "0"},
      {"PUT", "payload", "PUT:payload", "7"},
      {"DELETE", "gone", "DELETE:gone", "4"},
      {"OPTIONS", std::nullopt, "OPTIONS:", "<absent>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.body ? " with body" : ""));
    HttpRequest req = request(c.method, server.base_url() + "/echo");
    req.headers = {{"referer", "https://override.example"}, {"X-Extra", "1"}};
    req.body = c.body;
    auto reply = client.send(req);
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, c.reply);
    // The handler set X-Seen-Method, so finding it by a lower-case name shows that reply headers
    // are looked up without regard to case.
    EXPECT_EQ(reply->header("x-seen-method"), std::optional<std::string_view>(c.method));
    const auto seen = server.seen().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(header_of(seen, "User-Agent"), "vorlane-test");
    // A request header replaces the default of the same name, whatever its case.
    EXPECT_EQ(header_of(seen, "Referer"), "https://override.example");
    // The value alone would not reveal a second Referer line, so the count makes sure the default
    // was replaced and not sent beside the new one.
    EXPECT_EQ(server.seen().back().headers.count("Referer"), 1u);
    EXPECT_EQ(header_of(seen, "X-Extra"), "1");
    EXPECT_EQ(header_of(seen, "Content-Length"), c.length);
  }

  // The server answers HEAD through its GET handler and announces a body length, but sends no
  // body. The client must finish without waiting for those bytes.
  auto head = client.send(request("HEAD", server.base_url() + "/echo"));
  ASSERT_TRUE(head.has_value()) << head.error().message;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
}

// A caller has to look at the status itself: has_value() only says that a whole reply arrived, and
// the error page stays readable in the body.
TEST(HttpClient, AnErrorStatusIsAReplyNotAFailure) {
  LoopbackServer server;
  server.http().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("<html><body>Internal Server Error</body></html>", "text/html");
  });
  server.start();

  HttpClient client;
  auto reply = client.send(get(server.base_url() + "/broken"));
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->body, "<html><body>Internal Server Error</body></html>");
}

TEST(HttpClient, FollowsRedirectsAndKeepsOnlyTheFinalHeaders) {
  LoopbackServer server;
  server.http().Get("/old", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Hop", "first");
    res.set_redirect("/new");
  });
  server.http().Get("/new", [](const httplib::Request&, httplib::Response& res) { res.set_content("here", "text/plain"); });
  server.start();

  HttpClient client;
  auto reply = client.send(get(server.base_url() + "/old"));
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "here");
  // X-Hop was set only by the first answer, so it would show up here if the headers of both hops
  // were gathered together.
  EXPECT_EQ(reply->header("X-Hop"), std::nullopt);
}

// A body read as it is sent arrives whole, is read again from its start when a redirect
// makes libcurl send it a second time, and a source that fails ends the request with
// its own words.
TEST(HttpClient, ABodySourceIsSentInPiecesAgainAfterARedirectAndMayFail) {
  LoopbackServer server;
  std::string arrived;
  std::mutex mutex;
  // Status 307 obliges the client to repeat the same method and body, so the PUT body is needed a
  // second time.
  server.http().Put("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new", 307); });
  server.http().Put("/new", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    arrived = req.body;
    res.status = 201;
  });
  server.start();

  std::string expected;
  // The pattern repeats every 23 letters, while a piece of 7001 bytes ends 9 letters into it.
  // Pieces that were swapped would therefore no longer match.
  for (int i = 0; i < 300'000; ++i) expected += static_cast<char>('a' + i % 23);
  std::size_t at = 0;
  int rewinds = 0;
  // Builds a body from its total size, a read function and a rewind function. All sources made
  // here share the position at, so only one may be in use at a time.
  auto source = [&](std::size_t fail_at) {
    return HttpBodySource{expected.size(),
                          [&, fail_at](std::span<char> out) -> std::expected<std::size_t, std::string> {
                            // Fails once the position has reached fail_at. With SIZE_MAX that
                            // cannot happen. With 100,000 and full pieces of 7001, fourteen reads
                            // reach 98,014, the fifteenth reaches 105,015 and the next one fails.
                            if (at >= fail_at) return std::unexpected("disk gone");
                            // Takes the smallest of the room offered, the bytes left and 7001. At
                            // the end nothing is left, so the read returns 0.
                            const std::size_t n = std::min({out.size(), expected.size() - at, std::size_t{7001}});
                            std::memcpy(out.data(), expected.data() + at, n);
                            at += n;
                            return n;
                          },
                          [&] {
                            ++rewinds;
                            at = 0;
                            return true;
                          }};
  };
  HttpClient client;
  HttpRequest put = request("PUT", server.base_url() + "/old");
  put.body_source = source(SIZE_MAX);
  auto reply = client.send(put);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(arrived.size(), expected.size());
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of 300,000 characters.
  EXPECT_TRUE(arrived == expected);
  // A lower bound only, since how often the library rewinds is its own affair. At least one is
  // needed for the redirect.
  EXPECT_GE(rewinds, 1);

  // The first request left the position at the end, and a new request starts reading without a
  // rewind, so it is set back by hand.
  at = 0;
  put.url = server.base_url() + "/new";
  put.body_source = source(100'000);
  auto failed = client.send(put);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, HttpError::Kind::Aborted);
  EXPECT_EQ(failed.error().message, "disk gone");
}

TEST(HttpClient, TimeOutsAndRefusedConnectionsAreErrorValues) {
  LoopbackServer server;
  server.http().Get("/slow", [&](const httplib::Request& req, httplib::Response& res) {
    server.record(req);
    // Keeps the handler from answering, so that the client's limit runs out first.
    server.hold();
    res.set_content("late", "text/plain");
  });
  server.start();

  // Connecting may take 2 s but the whole request only 200 ms. The connection succeeds, so it is
  // the total limit that ends the request.
  HttpClient client(timeouts(2s, 200ms));
  auto slow = client.send(get(server.base_url() + "/slow"));
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().kind, HttpError::Kind::Timeout);
  EXPECT_FALSE(slow.error().message.empty());

  // The request's own limit replaces the client's.
  HttpClient patient(timeouts(2s, 60s));
  HttpRequest limited_request = get(server.base_url() + "/slow");
  // The client itself would wait 60 s, so a quick timeout can only come from this limit.
  limited_request.timeout = 200ms;
  auto limited = patient.send(limited_request);
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error().kind, HttpError::Kind::Timeout);

  const int closed_port = testing::closed_loopback_port();
  auto refused = client.send(get("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
  ASSERT_FALSE(refused.has_value());
  // The same client reports a different kind here, so callers can tell a server that is not there
  // from one that is slow.
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Connect);
}

TEST(HttpClient, ABodyCutShortIsATransportError) {
  LoopbackServer server;
  server.http().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    // Promises 1000 bytes, writes 11 and then gives up, which leaves the client with a valid
    // header and an incomplete body.
    res.set_content_provider(1000, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("only a part", 11);
      return false;  // the connection closes before the promised length
    });
  });
  server.start();

  // The total limit is a generous 10 s, so that the cut connection is what fails the request and
  // not the clock.
  HttpClient client(timeouts(2s, 10s));
  auto reply = client.send(get(server.base_url() + "/cut"));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, HttpError::Kind::Transport);
}

TEST(HttpClient, RefusesMalformedRequestsBeforeSendingAnything) {
  LoopbackServer server;
  server.http().Get("/", [&](const httplib::Request& req, httplib::Response&) { server.record(req); });
  server.start();

  HttpClient client;
  // In order: a method with a blank in it, an empty address, two requests that are spoiled by
  // their headers below, and a scheme other than HTTP that libcurl could otherwise use to read a
  // local file.
  std::vector<HttpRequest> bad = {request("GE T", server.base_url() + "/"), get(""),
                                   get(server.base_url() + "/"), get(server.base_url() + "/"),
                                   get("file:///etc/passwd")};
  bad[2].headers = {{"X-Note", "a\r\nX-Injected: 1"}};  // would write a header line of its own
  bad[3].headers = {{"Bad Name", "x"}};
  for (const auto& req : bad) {
    SCOPED_TRACE(req.method + " " + req.url);
    auto reply = client.send(req);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, HttpError::Kind::InvalidRequest);
  }
  // The two requests with bad headers have an otherwise valid address that the handler records, so
  // an empty record shows they were refused before being sent.
  EXPECT_TRUE(server.seen().empty());
}

TEST(HttpClient, StreamsTheBodyToASinkThatSeesTheStatusAndMayStop) {
  // Large enough to arrive in several pieces, which the early stop at the end of this test relies
  // on.
  const std::string big(300'000, 'x');
  LoopbackServer server;
  server.http().Get("/file", [&](const httplib::Request& req, httplib::Response& res) {
    server.record(req);
    res.set_content(big, "application/octet-stream");
  });
  server.start();
  HttpClient client;

  std::string received;
  long status_seen = 0;
  std::optional<std::string> length_seen;
  HttpRequest req = get(server.base_url() + "/file");
  // The status and headers are already complete when a piece arrives, so a sink can decide from
  // them what to do with the body. Returning true asks for more.
  req.on_body = [&](const HttpResponse& head, std::string_view chunk) {
    status_seen = head.status;
    if (auto len = head.header("Content-Length")) length_seen = std::string(*len);
    received.append(chunk);
    return true;
  };
  auto reply = client.send(req);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(received, big);
  EXPECT_EQ(reply->body, "");  // streamed, not kept
  EXPECT_EQ(status_seen, 200);
  EXPECT_EQ(length_seen, "300000");

  std::size_t taken = 0;
  // Refuses the first piece. The client must then report Aborted, and fewer bytes than the whole
  // body show that the transfer did not simply run to its end.
  req.on_body = [&](const HttpResponse&, std::string_view chunk) {
    taken += chunk.size();
    return false;
  };
  auto stopped = client.send(req);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, HttpError::Kind::Aborted);
  EXPECT_LT(taken, big.size());
}

TEST(HttpClient, SendsARangeAndReadsThePartialReply) {
  LoopbackServer server;
  server.http().Get("/file", [&](const httplib::Request& req, httplib::Response& res) {
    server.record(req);
    res.set_content("0123456789", "application/octet-stream");
  });
  server.start();
  HttpClient client;

  struct Case {
    ByteRange range;
    const char* header;
    const char* body;
  };
  // Both ends of a range count, so 2 to 5 gives four bytes. Without an end the range runs to the
  // last byte, here 7 to 9.
  const Case cases[] = {
      {{2, 5}, "bytes=2-5", "2345"},
      {{7, std::nullopt}, "bytes=7-", "789"},  // resume from a byte to the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    HttpRequest req = get(server.base_url() + "/file");
    req.range = c.range;
    auto reply = client.send(req);
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    // The handler supplies the whole ten bytes and the server library cuts out the range, so 206
    // shows that the Range header arrived and was understood.
    EXPECT_EQ(reply->status, 206);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(header_of(server.seen().back(), "Range"), c.header);
  }
}

// Sends 160 requests from 8 threads through one client. Each asks for a number of its own, so a
// reply handed to the wrong thread is noticed.
TEST(HttpClient, OneClientServesManyThreadsAtOnce) {
  LoopbackServer server;
  server.http().Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("n=" + req.matches[1].str(), "text/plain");
  });
  server.start();

  HttpClient client;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is copied because the loop variable changes and goes away while the thread
    // runs. The client, server and counter are shared by reference and stay alive until the joins
    // below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(t * 100 + i);
        auto reply = client.send(get(server.base_url() + "/n/" + n));
        // Failures are counted rather than asserted in the threads, and a missing reply is tested
        // first so that the body is not read from an error.
        if (!reply || reply->body != "n=" + n) ++wrong;
      }
    });
  }
  // The joins must come before the count is read and before the client and server are destroyed.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

#else

// Keeps the gap visible in the test report when the server library is not linked, instead of
// letting the tests vanish silently.
TEST(HttpClient, LoopbackServerIsLinked) {
  GTEST_SKIP() << "the loopback HTTP tests need cpp-httplib linked into vorlane_tests";
}

#endif

}  // namespace
}  // namespace vorlane
