/*
 * Runs download_update_package against a loopback HTTP server that fails in many of the ways real
 * ones do. The part after /pkg/ picks the behaviour, and a request counter for each such part lets
 * a first request break off and later ones succeed. Size, SHA-256 and signature text come from a
 * manifest on the same server. Tests judge a download by the files on disk, the Range headers the
 * server recorded, the progress events in sink_ and the pauses in waits_. The server lives for the
 * whole suite, while the counters restart with each test.
 */
#include "services/updater/update_download.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json_text.hpp"
#include "services/system/private_temp.hpp"
#include "support/invoke_runner.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "services/net/loopback_server.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;

std::string sha256_hex(std::string_view data) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  std::string out;
  for (unsigned char c : d) out += fmt::format("{:02x}", c);
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One event reduced to what a sequence check compares.
struct Step {
  std::string status;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  double percent = 0;
  bool operator==(const Step&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Step& s) {
  return os << s.status << "(" << s.downloaded << "/" << s.total << " " << s.percent << "%)";
}

// The attempt starts, the progress events that reach the total, and the end: the events
// between them depend on timing.
std::vector<Step> milestones(const testing::RecordingEventSink& sink) {
  std::vector<Step> out;
  for (const auto& [name, payload] : sink.events()) {
    EXPECT_EQ(name, "update_download_progress");
    const Json j = *parse_json(payload);
    Step s{j["status"], j["downloaded"], j["total"], j["percent"].is_number() ? j["percent"].get<double>() : -1};
    // An event is dropped only while bytes flow: it has a measured speed, and the total is unknown
    // or not yet reached. The start of an attempt has speed 0 and stays, even at 100000/200000,
    // and so does the event at 200000/200000.
    const bool mid_progress = s.status == "downloading" && j["speedBytesPerSec"].get<std::uint64_t>() > 0 &&
                              (s.total == 0 || s.downloaded < s.total);
    if (!mid_progress) out.push_back(s);
  }
  return out;
}

const std::string& payload() {
  // Built once and kept until the program ends, because content providers still refer to these
  // bytes after their handler has returned.
  static const std::string data = [] {
    std::string s(200'000, '\0');
    // The product alone repeats every 256 bytes; i / 251 shifts it, so byte 0 is 0 but byte 256 is
    // 1. A piece written at a wrong offset therefore changes the content and the digest.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
    return s;
  }();
  return data;
}
// No key has signed this text. Downloads succeed with it all the same: they store the signature
// beside the package and do not verify it.
constexpr const char* kMinisig = "untrusted comment: test\nAAAA\ntrusted comment: t\nBBBB\n";

// Serves the manifest and the package in the ways servers fail. The first request to a
// "drop" path breaks off half-way; later ones honour the range.
class UpdateDownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer();
    auto& http = server_->http();
    http.Get("/manifest", [](const httplib::Request& req, httplib::Response& res) {
      server_->record(req);
      const std::string sha = req.has_param("sha") ? req.get_param_value("sha") : sha256_hex(payload());
      const std::string size = req.has_param("size") ? req.get_param_value("size") : std::to_string(payload().size());
      res.set_content(fmt::format(R"({{"latestVersion":"0.8.0","size":{},"sha256":"{}","minisig":{}}})", size, sha,
                                  Json(kMinisig).dump()),
                      "application/json");
    });
    http.Get("/bad-manifest/(.*)", [](const httplib::Request& req, httplib::Response& res) {
      const std::string which = req.matches[1];
      if (which == "404") {
        res.status = 404;
      } else if (which == "huge") {
        // 71682 bytes that are still valid JSON, blanks before an empty object, so the refusal has
        // to come from the 65536-byte limit and not from the parser.
        res.set_content(std::string(70 * 1024, ' ') + "{}", "application/json");
      } else if (which == "nosize") {
        // The sha256 is malformed as well, yet the test expects the complaint to name size: size
        // is checked first.
        res.set_content(R"({"sha256":"00","minisig":"x"})", "application/json");
      } else if (which == "toolarge") {
        res.set_content(R"({"size":9999999999999,"sha256":"00","minisig":"x"})", "application/json");
      } else if (which == "badsha") {
        res.set_content(R"({"size":10,"sha256":"xyz","minisig":"x"})", "application/json");
      } else if (which == "nosig") {
        // The digest has its full 64 hex digits, which leaves the absent minisig as the single
        // fault.
        res.set_content(fmt::format(R"({{"size":10,"sha256":"{}"}})", std::string(64, 'a')), "application/json");
      } else {
        res.set_content("not json", "application/json");
      }
    });
    http.Get("/pkg/(.*)", [](const httplib::Request& req, httplib::Response& res) {
      server_->record(req);
      const std::string mode = req.matches[1];
      int hit = 0;
      {
        // Requests can be handled on several threads at once, so counting needs the lock. The
        // number is copied out, and the lock is not held while the answer is sent.
        std::lock_guard lock(hits_mutex_);
        hit = ++hits_[mode];
      }
      const std::string& data = payload();
      const std::size_t half = data.size() / 2;

      // Announces the whole (remaining) length, sends half of it and hangs up.
      auto drop_half = [&] {
        // The second call of the provider returns false, which ends the connection short of the
        // announced length. A request without a range gets 100000 of 200000 bytes; one from byte
        // 100000 has 100000 left and gets 50000 of them.
        res.set_content_provider(data.size(), "application/octet-stream",
                                 [&data, sent = false](std::size_t offset, std::size_t length,
                                                       httplib::DataSink& sink) mutable {
                                   if (sent) return false;
                                   sent = true;
                                   sink.write(data.data() + offset, length / 2);
                                   return true;
                                 });
      };
      // The server library answers a Range itself (206 with Content-Range, or 416) for a
      // body it knows the length of; a chunked body it leaves alone.
      auto serve_range = [&] { res.set_content(data, "application/octet-stream"); };
      auto chunked = [&](bool cut) {
        // The answer is 200 from byte 0 whatever range was asked for, and it carries no length.
        res.status = 200;
        res.set_chunked_content_provider("application/octet-stream", [&data, cut](std::size_t offset,
                                                                                    httplib::DataSink& sink) {
          // Blocks are 16384 bytes. With cut, offset 98304 is still below 100000, so a seventh
          // block goes out, and at 114688 the body breaks off without its closing chunk. Uncut,
          // the thirteenth block holds the last 3392 bytes and done() then ends the body.
          if (offset >= data.size() || (cut && offset >= data.size() / 2)) {
            if (cut) return false;
            sink.done();
            return true;
          }
          sink.write(data.data() + offset, std::min<std::size_t>(16384, data.size() - offset));
          return true;
        });
      };

      if (mode == "ok") return serve_range();
      if (mode == "drop" || mode == "range200" || mode == "416") {
        if (hit == 1) return drop_half();
        if (mode == "range200") return chunked(false);
        if (mode == "416") {
          res.status = 416;
          return;
        }
        return serve_range();
      }
      if (mode == "short") return drop_half();
      if (mode == "wrongsize") return res.set_content(data + "extra", "application/octet-stream");
      if (mode == "wrongdigest") {
        std::string other = data;
        // Flips one bit and keeps the length, so the size check passes and only the digest can
        // tell.
        other[10] ^= 1;
        return res.set_content(other, "application/octet-stream");
      }
      if (mode == "chunked" || mode == "chunked-cut") return chunked(mode == "chunked-cut");
      if (mode == "stall") {
        if (hit == 1) {
          res.set_content_provider(data.size(), "application/octet-stream",
                                   [half, &data](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset >= half) {
                                       // Longer than the one-second stall limit in env(), so the
                                       // client gives up first, and finite, so the server thread
                                       // comes free again.
                                       std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                                       return false;
                                     }
                                     sink.write(data.data(), half);
                                     return true;
                                   });
          return;
        }
        return serve_range();
      }
      res.status = 500;
    });
    server_->start();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    std::lock_guard lock(hits_mutex_);
    // Only the counters restart here. The server's request log does not, so ranges_seen also
    // returns what earlier tests asked of the same mode.
    hits_.clear();
  }

  UpdateDownloadEnv env(std::string manifest_query = "") {
    UpdateDownloadEnv e;
    e.events = &sink_;
    e.manifest_url = server_->base_url() + "/manifest" + manifest_query;
    e.limits.stall = StallLimit{1024, std::chrono::seconds(1)};
    // Records the pause instead of taking it, so retries cost no test time. The lock is there
    // because two downloads may run at once on one fixture.
    e.sleep = [this](std::chrono::milliseconds ms) {
      std::lock_guard lock(waits_mutex_);
      waits_.push_back(ms.count());
    };
    return e;
  }
  std::string url(const std::string& mode) const { return server_->base_url() + "/pkg/" + mode; }
  std::vector<std::string> ranges_seen(const std::string& mode) const {
    std::vector<std::string> out;
    for (const auto& s : server_->seen()) {
      if (s.target != "/pkg/" + mode) continue;
      auto it = s.headers.find("Range");
      out.push_back(it == s.headers.end() ? "" : it->second);
    }
    return out;
  }
  // Download folders left in the private temporary folder.
  std::size_t leftover_folders() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(*private_temp_dir())) n += e.path().filename().string().starts_with("update-");
    return n;
  }

  static inline LoopbackServer* server_ = nullptr;
  static inline std::mutex hits_mutex_;
  static inline std::map<std::string, int> hits_;

  testing::TempDir dir_;
  testing::ScopedUserEnvironment user_{dir_.path()};
  testing::RecordingEventSink sink_;
  std::mutex waits_mutex_;
  std::vector<long> waits_;
};

// N must equal payload().size(), and H is what drop_half sends for a request without a range.
const std::uint64_t N = 200'000;
const std::uint64_t H = 100'000;

// The blank entry is passed over without an attempt or a pause. The "drop" source completes at its
// second request, so the "ok" source is not asked at all.
TEST_F(UpdateDownloadTest, ResumesABrokenBodyWithARangeAndLeavesTheSignatureBesideThePackage) {
  auto path = download_update_package(env(), {"  ", url("drop"), url("ok")});
  ASSERT_TRUE(path) << path.error().detail();
  EXPECT_EQ(path->filename(), "vorlane-update.tar.gz");
  EXPECT_EQ(read_file(*path), payload());
  EXPECT_EQ(read_file(path->string() + ".minisig"), kMinisig);
  EXPECT_EQ(ranges_seen("drop"), (std::vector<std::string>{"", fmt::format("bytes={}-", H)}));
  EXPECT_TRUE(ranges_seen("ok").empty());
  EXPECT_EQ(server_->seen().back().headers.find("User-Agent")->second, "Vorlane-Updater/2.0");

  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(path->parent_path().parent_path(), *private_temp_dir());

  EXPECT_EQ(milestones(sink_), (std::vector<Step>{{"downloading", 0, N, 0},
                                                  {"downloading", H, N, 50},
                                                  {"downloading", N, N, 100},
                                                  {"completed", N, N, 100}}));
  const Json first = *parse_json(sink_.events().front().second);
  // The package grows under a .part name; the last event names the final path, once the bytes have
  // matched the manifest.
  EXPECT_EQ(first["filePath"], path->string() + ".part");
  EXPECT_TRUE(first["errorMessage"].is_null());
  EXPECT_EQ((*parse_json(sink_.events().back().second))["filePath"], path->string());
  EXPECT_EQ(waits_, (std::vector<long>{800}));
}

TEST_F(UpdateDownloadTest, ABodyEndingShortIsNeverCompleteAndEverySourceFails) {
  auto path = download_update_package(env(), {url("short"), url("short")});
  ASSERT_FALSE(path);
  // A body cut off says so, with how far it came.
  EXPECT_TRUE(path.error().detail().starts_with("所有升级源均下载失败，最后错误: 源 [#2] 下载中断: 已收到 "))
      << path.error().detail();
  EXPECT_EQ(ranges_seen("short").size(), 6u);
  EXPECT_EQ(ranges_seen("short")[1], fmt::format("bytes={}-", H));
  // Each failed attempt at a source adds 800 ms to the pause: 800, 1600, 2400, and the next source
  // begins at 800 again. The third failure is followed by a pause too, even at the last source.
  EXPECT_EQ(waits_, (std::vector<long>{800, 1600, 2400, 800, 1600, 2400}));
  // Compares the raw text, so the order of the keys and the form 0.0 are fixed as well. The event
  // carries the last source's reason without the leading sentence of the returned error.
  EXPECT_EQ(sink_.events().back().second,
            R"({"downloaded":0,"total":0,"percent":0.0,"speedBytesPerSec":0,"filePath":"","status":"error","errorMessage":)" +
                Json(path.error().detail().substr(std::string("所有升级源均下载失败，最后错误: ").size())).dump() + "}");
  EXPECT_EQ(leftover_folders(), 0u);
}

// A source gets three attempts, hence three entries in ranges: an empty one asks for the whole
// body, "bytes=100000-" for the rest. They show what a failure leaves on disk: nothing after a
// wrong size or digest, the bytes so far after a cut body or a 416.
TEST_F(UpdateDownloadTest, AttemptsThatDisagreeWithTheManifestFailWithTheirReason) {
  struct Case {
    std::string mode;
    std::string last_error;
    std::vector<std::string> ranges;
  };
  const std::vector<Case> cases = {
      {"wrongsize", fmt::format("源 [#1] 安装包大小不符: 服务器为 {} 字节，升级清单为 {} 字节", N + 5, N), {"", "", ""}},
      // A digest mismatch throws the bytes away: the next attempt starts at 0.
      {"wrongdigest", "源 [#1] 安装包校验失败: SHA-256 与升级清单不符", {"", "", ""}},
      {"416", "源 [#1] 返回 HTTP 416 Range Not Satisfiable",
       {"", fmt::format("bytes={}-", H), fmt::format("bytes={}-", H)}},
      // Broken off after seven chunks of 16 KiB, answered from 0 again: never complete.
      {"chunked-cut",
       fmt::format("源 [#1] 下载中断: 已收到 {} 字节，应为 {} 字节 (transfer closed with outstanding read data remaining)",
                   7 * 16384, N),
       {"", fmt::format("bytes={}-", 7 * 16384), fmt::format("bytes={}-", 7 * 16384)}},
      {"missing", "源 [#1] 返回 HTTP 500 Internal Server Error", {"", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto path = download_update_package(env(), {url(c.mode)});
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().detail(), "所有升级源均下载失败，最后错误: " + c.last_error);
    // For "chunked-cut" the restarted body replaces the kept bytes and is not added to them: the
    // second answer ends at 114688 again, so the third request repeats that offset.
    EXPECT_EQ(ranges_seen(c.mode), c.ranges);
  }
  EXPECT_EQ(leftover_folders(), 0u);
}

TEST_F(UpdateDownloadTest, ServersThatIgnoreRangesOrLengthsStillCompleteWhenTheBytesMatch) {
  // 200 to a range: start over from 0.
  auto restarted = download_update_package(env(), {url("range200")});
  ASSERT_TRUE(restarted) << restarted.error().detail();
  EXPECT_EQ(read_file(*restarted), payload());
  EXPECT_EQ(milestones(sink_), (std::vector<Step>{{"downloading", 0, N, 0},  // broke off half-way
                                                  {"downloading", 0, 0, 0},  // 200 without a length
                                                  {"completed", N, N, 100}}));

  // No length announced: percent stays 0 until the bytes match the manifest.
  testing::RecordingEventSink chunked_sink;
  auto e = env();
  // A sink of its own keeps the events of the first download out of the steps compared below.
  e.events = &chunked_sink;
  auto chunked = download_update_package(e, {url("chunked")});
  ASSERT_TRUE(chunked) << chunked.error().detail();
  EXPECT_EQ(read_file(*chunked), payload());
  const auto steps = milestones(chunked_sink);
  EXPECT_EQ(steps.front(), (Step{"downloading", 0, 0, 0}));
  EXPECT_EQ(steps.back(), (Step{"completed", N, N, 100}));
  EXPECT_NE(*restarted, *chunked);
}

TEST_F(UpdateDownloadTest, AStalledBodyEndsTheAttemptAndTheNextResumes) {
  // The server goes silent after 100000 bytes with the connection still open. The stall limit ends
  // the attempt, and the half on disk is kept for the next one.
  auto path = download_update_package(env(), {url("stall")});
  ASSERT_TRUE(path) << path.error().detail();
  EXPECT_EQ(read_file(*path), payload());
  EXPECT_EQ(ranges_seen("stall"), (std::vector<std::string>{"", fmt::format("bytes={}-", H)}));
}

TEST_F(UpdateDownloadTest, ARefusedSourceCostsThreeAttemptsBeforeTheNext) {
  // Nothing listens on this port, so each attempt is refused at once instead of running into a
  // timeout.
  const std::string refused = fmt::format("http://127.0.0.1:{}/pkg", testing::closed_loopback_port());
  auto path = download_update_package(env(), {refused, url("ok")});
  ASSERT_TRUE(path) << path.error().detail();
  EXPECT_EQ(waits_, (std::vector<long>{800, 1600, 2400}));

  auto all_refused = download_update_package(env(), {refused});
  ASSERT_FALSE(all_refused);
  EXPECT_TRUE(all_refused.error().detail().starts_with("所有升级源均下载失败，最后错误: 源 [#1] 网络连接失败: "))
      << all_refused.error().detail();
  // The network cause must survive being wrapped in the message about all sources, or the command
  // would answer with another code.
  EXPECT_EQ(to_command_error(all_refused.error()).code, "NETWORK_ERROR");
}

TEST_F(UpdateDownloadTest, TwoDownloadsAtOnceUseFoldersOfTheirOwn) {
  // launch::async forces two threads. A deferred task would run inside get(), one after the other,
  // and show nothing about sharing.
  auto a = std::async(std::launch::async, [&] { return download_update_package(env(), {url("ok")}); });
  auto b = std::async(std::launch::async, [&] { return download_update_package(env(), {url("ok")}); });
  auto pa = a.get();
  auto pb = b.get();
  ASSERT_TRUE(pa && pb);
  EXPECT_NE(pa->parent_path(), pb->parent_path());
  EXPECT_EQ(read_file(*pa), payload());
  EXPECT_EQ(read_file(*pb), payload());
}

TEST_F(UpdateDownloadTest, ArgumentAndManifestFailures) {
  auto blank = download_update_package(env(), {" ", "", "\u3000"});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().detail(), "下载地址列表不能为空");

  auto unset = env();
  unset.manifest_url.clear();
  EXPECT_EQ(download_update_package(unset, {url("ok")}).error().detail(), "未配置升级清单地址");

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"404", "读取升级清单失败: HTTP 404 Not Found"},
      {"huge", "读取升级清单失败: response body exceeds 65536 bytes"},
      {"nosize", "升级清单无效: size"},
      {"toolarge", "升级清单无效: size"},
      {"badsha", "升级清单无效: sha256"},
      {"nosig", "升级清单无效: minisig"},
  };
  for (const auto& [which, text] : cases) {
    auto e = env();
    e.manifest_url = server_->base_url() + "/bad-manifest/" + which;
    // The package address is a working one, so the failure can only come from the manifest.
    auto r = download_update_package(e, {url("ok")});
    ASSERT_FALSE(r) << which;
    EXPECT_EQ(r.error().detail(), text);
  }
  auto e = env();
  e.manifest_url = server_->base_url() + "/bad-manifest/garbage";
  EXPECT_TRUE(download_update_package(e, {url("ok")}).error().detail().starts_with("读取升级清单失败: "));
  // These failures all come before the first attempt, so not even an "error" event may have been
  // sent.
  EXPECT_TRUE(sink_.events().empty());
  EXPECT_EQ(leftover_folders(), 0u);
}

TEST(UpdateCommands, AnswerThroughTheHeadlessRunner) {
  testing::TempDir dir;
  const auto out = testing::run_invoke(dir.path(), {
                                                       R"({"id": 1, "cmd": "download_update_package", "args": {"urls": [" "]}})",
                                                       R"({"id": 2, "cmd": "launch_installer_and_exit", "args": {"filePath": "/nonexistent/x.tar.gz"}})",
                                                   });
  ASSERT_EQ(out.lines.size(), 2u) << out.stderr_text;
  // The two answers are joined, so the checks do not depend on which one comes first.
  const std::string both = out.lines[0] + out.lines[1];
  EXPECT_NE(both.find(R"("detail":"参数错误: 下载地址列表不能为空")"), std::string::npos) << both;
  EXPECT_NE(both.find(R"("detail":"参数错误: 安装包文件不存在: /nonexistent/x.tar.gz")"), std::string::npos) << both;
}

}  // namespace
}  // namespace vorlane
