// The page's account operations: the local account service (sign-up and sign-in), the
// Argon2id strings the sign-in screen remembers in place of passwords, and which account
// service the build and the environment name.
//
//   account:config                                      -> {mode, url, publishableKey}
//   account:sign_up {email, password, displayName}      -> {id, email, displayName, createdAt}
//   account:sign_in {email, password}                   -> the same
//   account:hash_password {password}                    -> "$argon2id$..."
//   account:verify_password {hash, password}            -> true | false
//
// Hashing takes a good part of a second, so these run on a thread of their own, one at
// a time (which also keeps two sign-ups of one e-mail from both writing the file), and
// answer on the window thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "app_context/bridge_router.hpp"
#include "shell/main_thread.hpp"

namespace vorlane::shell {

class AccountBridge {
 public:
  explicit AccountBridge(MainThread& main);
  ~AccountBridge();
  AccountBridge(const AccountBridge&) = delete;
  AccountBridge& operator=(const AccountBridge&) = delete;

  void register_operations(BridgeRouter& router);

 private:
  // Runs `job` on the account thread; its answer goes back through `respond` on the
  // window thread.
  void run(std::function<std::pair<bool, std::string>()> job, BridgeRespond respond);

  MainThread& main_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> jobs_;
  std::jthread worker_;
};

}  // namespace vorlane::shell
