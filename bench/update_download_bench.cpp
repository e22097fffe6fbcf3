// Downloading a 200 MB update archive from a loopback server: the time, the events sent
// (at most one per 120 ms while the body streams) and the peak resident memory, which
// stays flat because the body goes to disk chunk by chunk.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <thread>

#include "services/updater/update_download.hpp"

namespace {

using namespace vorlane;

// Serves a generated archive from a local HTTP thread and times its download to disk. One block is
// hashed as often as it will be sent, the digest and size go into a manifest, and the download
// finds both manifest and archive on the same server. The sink counts events, and peak memory is
// compared before and after the downloads.
class CountingSink final : public EventSink {
 public:
  std::expected<void, std::string> emit(std::string_view, std::string) override {
    ++count;
    return {};
  }
  std::size_t count = 0;
};

// ru_maxrss is the highest value the process has reached, in KiB on Linux, and does not fall
// again. A difference of two readings shows growth beyond the earlier peak.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_DownloadUpdateArchive200MB(benchmark::State& state) {
  // 209,715,200 bytes, exactly 200 blocks. It must remain a multiple of kBlock, or the hash loop
  // would cover fewer bytes than are served.
  constexpr std::size_t kSize = 200u << 20;
  constexpr std::size_t kBlock = 1u << 20;
  std::string block(kBlock, 'v');
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  for (std::size_t i = 0; i < kSize / kBlock; ++i) {
    crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(block.data()), block.size());
  }
  crypto_hash_sha256_final(&hash, digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  const std::string manifest = std::string(R"({"latestVersion":"9.9.9","size":)") + std::to_string(kSize) +
                               R"(,"sha256":")" + hex + R"(","minisig":"x"})";

  httplib::Server server;
  server.Get("/version.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest, "application/json");
  });
  server.Get("/a.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
    // Called repeatedly with a growing offset, it sends one block at a time, so the archive is
    // never held whole on the server side. The handlers refer to locals, which stay alive until
    // the thread is joined.
    res.set_content_provider(kSize, "application/gzip", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      const std::size_t n = std::min(kBlock, kSize - offset);
      return sink.write(block.data(), n);
    });
  });
  // Binding comes first because the port is needed for the URLs; the wait below keeps the first
  // request from arriving before the server runs.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  std::string pattern = (std::filesystem::temp_directory_path() / "vorlane-bench-XXXXXX").string();
  const std::filesystem::path root = mkdtemp(pattern.data());
  CountingSink sink;
  UpdateDownloadEnv env;
  env.events = &sink;
  env.manifest_url = "http://127.0.0.1:" + std::to_string(port) + "/version.json";
  env.max_bytes = kSize;
  env.temp_root = [&]() -> Result<std::filesystem::path> { return root; };
  const long rss_before = peak_rss_kib();
  for (auto _ : state) {
    sink.count = 0;
    auto path = download_update_package(env, {"http://127.0.0.1:" + std::to_string(port) + "/a.tar.gz"});
    if (!path) state.SkipWithError(path.error().text().c_str());
    // Deleting the downloaded package is kept out of the measured time, and it stops the archives
    // from piling up.
    state.PauseTiming();
    if (path) std::filesystem::remove_all(std::filesystem::path(*path).parent_path());
    state.ResumeTiming();
  }
  // The sink is reset in each iteration, so this is the count of the last download.
  state.counters["events"] = static_cast<double>(sink.count);
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(peak_rss_kib() - rss_before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kSize));
  // stop() makes the listening call return; joining first would wait forever.
  server.stop();
  serving.join();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_DownloadUpdateArchive200MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
