#include "services/updater/update_download.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "services/net/loopback_server.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"

namespace vorlane {
namespace {

std::string sha256_of(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class UpdateDownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    archive_ = std::string(300'000, '\0');
    for (std::size_t i = 0; i < archive_.size(); ++i) archive_[i] = static_cast<char>(i * 31 + 7);
    server_ = std::make_unique<testing::LoopbackServer>();
    auto& http = server_->http();
    http.Get("/version.json", [](const httplib::Request& req, httplib::Response& res) {
      server_->record(req);
      res.set_content(manifest_.load() ? *manifest_.load() : std::string("{}"), "application/json");
    });
    // The whole archive, with the server's own range handling.
    http.Get("/archive.tar.gz", [](const httplib::Request& req, httplib::Response& res) {
      server_->record(req);
      res.set_content(archive_, "application/gzip");
    });
    // Breaks off after the first 100000 bytes of a fresh request; honours ranges.
    http.Get("/drops.tar.gz", [](const httplib::Request& req, httplib::Response& res) {
      server_->record(req);
      if (req.has_header("Range")) return res.set_content(archive_, "application/gzip");
      res.set_content_provider(archive_.size(), "application/gzip",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= 100'000) return false;
                                 sink.write(archive_.data(), 100'000);
                                 return true;
                               });
    });
    http.Get("/other.tar.gz", [](const httplib::Request& req, httplib::Response& res) {
      server_->record(req);
      std::string other = archive_;
      other[5] ^= 1;
      res.set_content(other, "application/gzip");
    });
    // Announces the right length and breaks off at byte 1000, every time.
    http.Get("/short.tar.gz", [](const httplib::Request& req, httplib::Response& res) {
      server_->record(req);
      res.set_content_provider(archive_.size(), "application/gzip",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= 1000) return false;
                                 sink.write(archive_.data() + offset, 1000 - offset);
                                 return true;
                               });
    });
    // 1000 bytes, then nothing for three seconds.
    http.Get("/stalls.tar.gz", [](const httplib::Request& req, httplib::Response& res) {
      server_->record(req);
      res.set_content_provider(archive_.size(), "application/gzip",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset > 0) {
                                   std::this_thread::sleep_for(std::chrono::seconds(3));
                                   return false;
                                 }
                                 sink.write(archive_.data(), 1000);
                                 return true;
                               });
    });
    server_->start();
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    set_manifest(archive_.size(), sha256_of(archive_));
    env.events = &events;
    env.manifest_url = server_->base_url() + "/version.json";
    env.max_bytes = 1 << 20;
    env.temp_root = [this]() -> Result<std::filesystem::path> { return temp.path(); };
    env.sleep = [this](std::chrono::milliseconds ms) { waits.push_back(ms.count()); };
  }

  static void set_manifest(std::uint64_t size, const std::string& sha256, const std::string& extra = "") {
    static std::string holder[2];
    static int which = 0;
    which ^= 1;
    holder[which] = fmt::format(R"({{"latestVersion":"0.8.0","size":{},"sha256":"{}","minisig":"untrusted comment: x\nRW"{}}})",
                                size, sha256, extra);
    manifest_.store(&holder[which]);
  }

  std::string url(const char* path) const { return server_->base_url() + path; }
  std::vector<Json> progress() const {
    std::vector<Json> out;
    for (const auto& [name, payload] : events.events()) {
      EXPECT_EQ(name, "update_download_progress");
      out.push_back(Json::parse(payload));
    }
    return out;
  }
  std::size_t folders_left() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(temp.path()), {}));
  }

  static inline std::string archive_;
  static inline std::unique_ptr<testing::LoopbackServer> server_;
  static inline std::atomic<std::string*> manifest_{nullptr};

  testing::TempDir temp;
  testing::RecordingEventSink events;
  UpdateDownloadEnv env;
  std::vector<long> waits;
};

TEST_F(UpdateDownloadTest, TheArchiveLandsInAPrivateFolderOfItsOwnWithItsSignature) {
  auto path = download_update_package(env, {"  ", url("/archive.tar.gz"), ""});
  ASSERT_TRUE(path) << path.error().text();
  const std::filesystem::path file(*path);
  EXPECT_EQ(file.filename(), "vorlane-update.tar.gz");
  EXPECT_EQ(file.parent_path().parent_path(), temp.path());
  EXPECT_EQ(read_file(file), archive_);
  EXPECT_EQ(read_file(file.string() + ".minisig"), "untrusted comment: x\nRW");
  struct stat st {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto list = progress();
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list.front()["status"], "downloading");
  EXPECT_EQ(list.front()["downloaded"], 0);
  EXPECT_EQ(list.front()["total"], archive_.size());
  EXPECT_EQ(list[list.size() - 2]["downloaded"], archive_.size());  // the event at the total
  EXPECT_EQ(list.back()["status"], "completed");
  EXPECT_EQ(list.back()["filePath"], *path);
  EXPECT_EQ(list.back()["percent"], 100.0);
  EXPECT_TRUE(waits.empty());

  // A second download at once gets a folder of its own.
  auto second = download_update_package(env, {url("/archive.tar.gz")});
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *path);
}

TEST_F(UpdateDownloadTest, ABrokenOffBodyIsResumedWithARangeAndCheckedWhole) {
  auto path = download_update_package(env, {url("/drops.tar.gz")});
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(read_file(*path), archive_);
  EXPECT_EQ(waits, (std::vector<long>{800}));
  std::vector<std::string> ranges;
  for (const auto& seen : server_->seen()) {
    if (seen.target == "/drops.tar.gz") {
      auto it = seen.headers.find("Range");
      ranges.push_back(it == seen.headers.end() ? "" : it->second);
    }
  }
  EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=100000-"}));
}

TEST_F(UpdateDownloadTest, WhatIsNotThePromisedArchiveIsNeverReportedAsSuccess) {
  struct Case {
    const char* what;
    std::vector<std::string> urls;
    std::optional<std::string> last_error;  // none: whatever the client said of the broken body
  };
  const Case cases[] = {
      {"another digest, on every attempt", {url("/other.tar.gz")}, "源 [#1] 安装包校验失败: SHA-256 与升级清单不符"},
      {"a body short of its length", {url("/short.tar.gz")}, std::nullopt},
      {"an error status", {url("/missing.tar.gz")}, "源 [#1] 返回 HTTP 404 Not Found"},
      {"a refused port, then a short body",
       {"http://127.0.0.1:" + std::to_string(testing::closed_loopback_port()) + "/a", url("/short.tar.gz")},
       std::nullopt},
  };
  for (const auto& c : cases) {
    waits.clear();
    auto path = download_update_package(env, c.urls);
    ASSERT_FALSE(path) << c.what;
    if (c.last_error) {
      EXPECT_EQ(path.error(), AppError::invalid_argument("所有升级源均下载失败，最后错误: " + *c.last_error)) << c.what;
    } else {
      EXPECT_TRUE(path.error().detail().starts_with("所有升级源均下载失败，最后错误: ")) << path.error().detail();
    }
    EXPECT_EQ(folders_left(), 0u) << c.what;
    EXPECT_EQ(waits.size(), 3 * c.urls.size()) << c.what;
    EXPECT_EQ(waits[0], 800);
    EXPECT_EQ(waits[2], 2400);
    const auto list = progress();
    EXPECT_EQ(list.back()["status"], "error") << c.what;
    EXPECT_EQ(list.back()["filePath"], "") << c.what;
  }

  // A server announcing another size is refused at once.
  set_manifest(archive_.size() + 1, sha256_of(archive_));
  auto wrong = download_update_package(env, {url("/archive.tar.gz")});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().detail(), fmt::format("所有升级源均下载失败，最后错误: 源 [#1] 宣告的大小 {} 与升级清单的 {} 不符",
                                                archive_.size(), archive_.size() + 1));
}

TEST_F(UpdateDownloadTest, AStalledBodyEndsTheAttemptAtTheStallLimit) {
  env.stall_seconds = 1;
  const auto start = std::chrono::steady_clock::now();
  auto path = download_update_package(env, {url("/stalls.tar.gz")});
  EXPECT_FALSE(path);
  // Three attempts of about a second each, not three times the server's three seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(7000));
  EXPECT_EQ(folders_left(), 0u);
}

TEST_F(UpdateDownloadTest, TheSourceListAndTheManifestAreCheckedFirst) {
  EXPECT_EQ(download_update_package(env, {" ", ""}).error(), AppError::invalid_argument("下载地址列表不能为空"));
  EXPECT_TRUE(events.events().empty());
  UpdateDownloadEnv none = env;
  none.manifest_url.clear();
  EXPECT_EQ(download_update_package(none, {url("/archive.tar.gz")}).error(),
            AppError::invalid_argument("未配置升级清单地址"));
  set_manifest(archive_.size(), "xyz");
  EXPECT_EQ(download_update_package(env, {url("/archive.tar.gz")}).error(),
            AppError::invalid_argument("升级清单无效: sha256"));
  set_manifest(env.max_bytes + 1, sha256_of(archive_));
  EXPECT_EQ(download_update_package(env, {url("/archive.tar.gz")}).error(),
            AppError::invalid_argument("升级清单无效: size"));
  UpdateDownloadEnv missing = env;
  missing.manifest_url = url("/nothing.json");
  EXPECT_EQ(download_update_package(missing, {url("/archive.tar.gz")}).error(),
            AppError::invalid_argument("读取升级清单失败: HTTP 404 Not Found"));
  EXPECT_EQ(folders_left(), 0u);
}

}  // namespace
}  // namespace vorlane
