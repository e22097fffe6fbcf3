// The update package path at full size: a 200 MB download from loopback (time, peak
// memory, number of progress events against one per 120 ms) and the signature check of a
// 200 MB package.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "services/net/loopback_server.hpp"
#include "services/updater/update_download.hpp"
#include "services/updater/update_signature.hpp"
#include "support/temp_dir.hpp"
#include "support/update_package.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

// The package does not end on a block boundary: 200,000,000 bytes are 3051 whole blocks of 65,536
// plus a last piece of 49,664, so the loops that hash and write it cap every step at what is left.
constexpr std::size_t kBlock = 1 << 16;
constexpr std::size_t kSize = 200 * 1000 * 1000;

// Filled on the first call and shared afterwards, so the hash, the server and the file on disk all
// draw on the same bytes.
const std::string& block() {
  static const std::string b = [] {
    std::string s(kBlock, '\0');
    // A fixed pattern, so every run sees the same package: i = 1 gives 2654435761 >> 13 = 324027,
    // whose low byte is 187.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
    return s;
  }();
  return b;
}

// The package is the block repeated, produced as it is sent, so the server holds none of it.
std::string package_sha256() {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  // Must walk the same bytes in the same order as the /pkg handler sends them, the short last
  // piece included, or the digest in the manifest would not match the download.
  for (std::size_t done = 0; done < kSize; done += kBlock) {
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(block().data()),
                              std::min(kBlock, kSize - done));
  }
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, d);
  std::string hex;
  for (unsigned char c : d) hex += fmt::format("{:02x}", c);
  return hex;
}

// Returns the number after the key, or 0 if no line starts with it. std::stol skips the padding
// before the number and stops at the unit behind it.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::stol(line.substr(std::strlen(key)));
  }
  return 0;
}

class CountingSink final : public EventSink {
 public:
  std::expected<void, std::string> emit(std::string_view, std::string) override {
    ++count;
    return {};
  }
  std::atomic<long> count{0};
};

void BM_DownloadUpdatePackage200MB(benchmark::State& state) {
  if (sodium_init() < 0) return state.SkipWithError("libsodium");
  testing::TempDir dir;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  // Hashed before the loop, so this pass over 200 MB counts in no measurement.
  const std::string sha = package_sha256();
  testing::LoopbackServer server;
  server.http().Get("/manifest", [&](const httplib::Request&, httplib::Response& res) {
    // The doubled braces are fmt's escape for literal ones.
    res.set_content(fmt::format(R"({{"size":{},"sha256":"{}","minisig":"x"}})", kSize, sha), "application/json");
  });
  server.http().Get("/pkg", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kSize, "application/octet-stream",
                             [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // httplib calls this again with an advanced offset until the whole
                               // size is sent, so a call may write less than it was asked for.
                               // Offset 65,636 gives at = 100 and writes at most 65,436 bytes, up
                               // to the end of the block.
                               const std::size_t at = offset % kBlock;
                               sink.write(block().data() + at, std::min(kBlock - at, length));
                               return true;
                             });
  });
  server.start();

  for (auto _ : state) {
    CountingSink events;
    UpdateDownloadEnv env;
    env.events = &events;
    env.manifest_url = server.base_url() + "/manifest";
    const long rss_before = status_kib("VmRSS:");
    // The temporary stream is closed at the end of this statement, so the reset has reached the
    // kernel before the clock starts and the peak read later belongs to this download.
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the present size
    const auto t0 = std::chrono::steady_clock::now();
    auto path = download_update_package(env, {server.base_url() + "/pkg"});
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!path) return state.SkipWithError(path.error().detail().c_str());
    // Both readings are in KiB: a peak of 71,680 over a start of 61,440 shows as 10 MiB.
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(status_kib("VmHWM:") - rss_before) / 1024.0;
    state.counters["events"] = static_cast<double>(events.count.load());
    // Reported beside the real count for comparison, not enforced: a download of 1200 ms is
    // allowed 13.
    state.counters["events_allowed"] = ms / 120.0 + 3;  // one per 120 ms, the attempt start, the last, completed
    state.counters["MB_per_s"] = static_cast<double>(kSize) / 1e6 / (ms / 1000.0);
    // Outside ms and the rate derived from it, but still inside the time the benchmark library
    // reports for the iteration.
    fs::remove_all(path->parent_path());
  }
}
BENCHMARK(BM_DownloadUpdatePackage200MB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifyUpdatePackage200MB(benchmark::State& state) {
  testing::TempDir dir;
  const fs::path file = dir / "vorlane-update.tar.gz";
  {
    // The inner scope closes the stream, so all bytes are in the file before it is read back for
    // signing.
    std::ofstream out(file, std::ios::binary);
    for (std::size_t done = 0; done < kSize; done += kBlock) out.write(block().data(), std::min(kBlock, kSize - done));
  }
  testing::ThrowawayKey key;
  const std::string signature = key.sign(testing::slurp(file));
  auto public_key = parse_minisign_public_key(key.public_key_text());
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // All iterations share one descriptor, so the check has to cover the whole file whatever offset
  // the pass before it left.
  for (auto _ : state) {
    auto ok = verify_minisign_fd(fd, signature, *public_key);
    if (!ok) return state.SkipWithError(ok.error().c_str());
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kSize));
}
BENCHMARK(BM_VerifyUpdatePackage200MB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vorlane
