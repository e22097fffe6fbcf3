/*
 * Answers the account screen's bridge calls: the sign-in service's settings, local sign-up and
 * sign-in, and password hashing and checking. Handlers copy their arguments into a job, one worker
 * thread runs the jobs in order, and each answer goes back through the main thread. The queue is
 * shared under mutex_, with wake_ telling the worker of new work.
 */
#include "shell/account_bridge.hpp"

#include "core/json_codec.hpp"
#include "services/account/auth_service_config.hpp"
#include "services/account/auth_service_settings.hpp"
#include "services/account/local_accounts.hpp"
#include "services/system/data_dir.hpp"

namespace vorlane::shell {
namespace {

// A missing key or a value that is not a string becomes an empty string, left for the called
// service to judge.
std::string text_arg(const Json& args, const char* key) {
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

using Answer = std::pair<bool, std::string>;

// The second half of an Answer is JSON text in both cases, so plain error text is encoded first.
Answer refused(std::string_view text) { return {false, json_text_value(text)}; }

// The store lives in the app local folder, resolved at every call as the data folders are.
std::expected<std::filesystem::path, std::string> local_accounts_file() {
  auto dir = resolve_app_local_dir(xdg_known_folders());
  if (!dir) return std::unexpected(dir.error().text());
  return *dir / std::string(kLocalAccountsFileName);
}

Answer user_answer(const std::expected<LocalUser, std::string>& user) {
  if (!user) return refused(user.error());
  return {true, to_json_text(*user)};
}

}  // namespace

// The worker uses mutex_, wake_ and jobs_ as soon as it starts, so the class must declare them
// before worker_.
AccountBridge::AccountBridge(MainThread& main)
    : main_(main), worker_([this](std::stop_token stop) {
        for (;;) {
          std::function<void()> job;
          {
            std::unique_lock lock(mutex_);
            // False only when a stop is asked for and the queue is empty, so jobs already queued
            // still run before the thread ends.
            if (!wake_.wait(lock, stop, [this] { return !jobs_.empty(); })) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
          }
          // Run with the mutex released, so new calls can queue during a slow hash.
          job();
        }
      }) {}

AccountBridge::~AccountBridge() {
  // The stop request wakes the wait; the join then lasts until the queue is drained. Those last
  // jobs still post to main_, which must outlive this object.
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
}

void AccountBridge::run(std::function<Answer()> job, BridgeRespond respond) {
  std::lock_guard lock(mutex_);
  jobs_.push_back([this, job = std::move(job), respond = std::move(respond)]() mutable {
    Answer answer = job();
    main_.post([respond = std::move(respond), answer = std::move(answer)] { respond(answer.first, answer.second); });
  });
  wake_.notify_one();
}

void AccountBridge::register_operations(BridgeRouter& router) {
  // Read once: the screen must not change its mind between two calls.
  const AuthServiceConfig config =
      auth_service_from_environment(VORLANE_AUTH_SERVICE_URL, VORLANE_AUTH_PUBLISHABLE_KEY);
  router.add("account:config", [config](const BridgeCall&, BridgeRespond respond) {
    respond(true, to_json_text(config));
  });

  // Fixed at registration; in other modes sign-up and sign-in are refused at once, without a job.
  const bool local = config.mode == "local";
  router.add("account:sign_up", [this, local](const BridgeCall& call, BridgeRespond respond) {
    if (!local) return respond(false, json_text_value("本地账号服务未启用"));
    run(
        [email = text_arg(call.args, "email"), password = text_arg(call.args, "password"),
         name = text_arg(call.args, "displayName")]() -> Answer {
          auto file = local_accounts_file();
          if (!file) return refused(file.error());
          return user_answer(LocalAccountStore(*file).sign_up(email, password, name));
        },
        std::move(respond));
  });
  router.add("account:sign_in", [this, local](const BridgeCall& call, BridgeRespond respond) {
    if (!local) return respond(false, json_text_value("本地账号服务未启用"));
    run(
        [email = text_arg(call.args, "email"), password = text_arg(call.args, "password")]() -> Answer {
          auto file = local_accounts_file();
          if (!file) return refused(file.error());
          return user_answer(LocalAccountStore(*file).sign_in(email, password));
        },
        std::move(respond));
  });
  // Hashing and checking do not depend on the local mode.
  router.add("account:hash_password", [this](const BridgeCall& call, BridgeRespond respond) {
    run(
        [password = text_arg(call.args, "password")]() -> Answer {
          auto hash = hash_password(password, interactive_hash_limits());
          if (!hash) return refused(hash.error());
          return {true, json_text_value(*hash)};
        },
        std::move(respond));
  });
  router.add("account:verify_password", [this](const BridgeCall& call, BridgeRespond respond) {
    run(
        [hash = text_arg(call.args, "hash"), password = text_arg(call.args, "password")]() -> Answer {
          // A wrong password is a successful call whose JSON value is false.
          return {true, verify_password(hash, password) ? "true" : "false"};
        },
        std::move(respond));
  });
}

}  // namespace vorlane::shell
