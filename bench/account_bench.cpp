// Local accounts at the limits the app uses (Argon2id, libsodium's interactive pair):
// one sign-up, one sign-in, a rejected sign-in, and a sign-in against a file of 1,000
// accounts, which reads and checks the whole file before the one hash is verified.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/file_io.hpp"
#include "core/json_codec.hpp"
#include "services/account/local_accounts.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorlane;

class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (fs::temp_directory_path() / "vorlane-bench-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path file() const { return root_ / std::string(kLocalAccountsFileName); }

 private:
  fs::path root_;
};

// A file of 1,000 accounts, written directly (hashing 1,000 passwords at the real limits
// would take minutes); every account has a real Argon2id string of the app's form.
void write_thousand_accounts(const fs::path& file) {
  LocalAccountsFile content;
  const std::string hash = hash_password("correct horse battery", interactive_hash_limits()).value();
  for (int i = 0; i < 1000; ++i) {
    content.accounts.push_back(
        {random_uuid(), fmt::format("user{}@example.com", i), fmt::format("用户{}", i), hash, "2026-12-15T08:00:00.000Z"});
  }
  (void)write_text_file_replacing(file, to_json_text(content, true), 0600);
}

void BM_LocalSignUp(benchmark::State& state) {
  BenchFolder folder;
  LocalAccountStore store(folder.file());
  int n = 0;
  for (auto _ : state) {
    auto user = store.sign_up(fmt::format("user{}@example.com", n++), "correct horse battery", "User");
    if (!user) state.SkipWithError(user.error().c_str());
  }
}
BENCHMARK(BM_LocalSignUp)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_LocalSignIn(benchmark::State& state) {
  BenchFolder folder;
  LocalAccountStore store(folder.file());
  (void)store.sign_up("ann@example.com", "correct horse battery", "Ann");
  for (auto _ : state) {
    auto user = store.sign_in("ANN@example.com", "correct horse battery");
    if (!user) state.SkipWithError(user.error().c_str());
  }
}
BENCHMARK(BM_LocalSignIn)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_LocalSignInWrongPassword(benchmark::State& state) {
  BenchFolder folder;
  LocalAccountStore store(folder.file());
  (void)store.sign_up("ann@example.com", "correct horse battery", "Ann");
  for (auto _ : state) benchmark::DoNotOptimize(store.sign_in("ann@example.com", "wrong"));
}
BENCHMARK(BM_LocalSignInWrongPassword)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_LoadThousandAccounts(benchmark::State& state) {
  BenchFolder folder;
  write_thousand_accounts(folder.file());
  LocalAccountStore store(folder.file());
  for (auto _ : state) {
    auto accounts = store.load();
    if (!accounts || accounts->size() != 1000) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(accounts);
  }
  state.counters["accounts"] = 1000;
}
BENCHMARK(BM_LoadThousandAccounts)->Unit(benchmark::kMillisecond);

void BM_SignInAmongThousandAccounts(benchmark::State& state) {
  BenchFolder folder;
  write_thousand_accounts(folder.file());
  LocalAccountStore store(folder.file());
  for (auto _ : state) {
    auto user = store.sign_in("USER999@example.com", "correct horse battery");
    if (!user) state.SkipWithError(user.error().c_str());
  }
}
BENCHMARK(BM_SignInAmongThousandAccounts)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
