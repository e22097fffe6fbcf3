// Restores killed at every point where they make the disk keep what they wrote: the
// runner runs under strace, which ends it at the N-th call of one kind, and the next
// start must show both databases as they were before or both as the backup has them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_text.hpp"
#include "services/backup/webdav_servers.hpp"
#include "support/invoke_runner.hpp"
#include "support/temp_dir.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

// Single quotes keep spaces and shell characters in the path literal, as long as the path has no
// single quote itself.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The runner on `requests` in the environment below `root`, under `wrapper` (empty: none).
int run_wrapped(const fs::path& root, const std::string& wrapper, const std::vector<std::string>& requests,
                std::vector<std::string>& lines) {
  {
    // The enclosing block closes the stream, so the requests are flushed to disk before the shell
    // opens the file as standard input.
    std::ofstream in(root / "requests.jsonl");
    for (const auto& r : requests) in << r << "\n";
  }
  fs::create_directories(root / "runtime");
  // All four directories lie below root, so copying root copies the state the runner works on. The
  // wrapper stands between env and the binary, which lets strace pass the same environment on to
  // the runner.
  const std::string command = "env VORLANE_NO_CATCH_UP=1 HOME=" + quoted(root / "home") +
                              " XDG_DATA_HOME=" + quoted(root / "data") + " XDG_CONFIG_HOME=" + quoted(root / "config") +
                              " XDG_RUNTIME_DIR=" + quoted(root / "runtime") + " " + wrapper + " '" +
                              VORLANE_INVOKE_BINARY + "' < " + quoted(root / "requests.jsonl") + " > " +
                              quoted(root / "replies.jsonl") + " 2> " + quoted(root / "stderr.txt");
  const int status = std::system(command.c_str());
  lines.clear();
  std::ifstream replies(root / "replies.jsonl");
  for (std::string line; std::getline(replies, line);) lines.push_back(line);
  // A killed runner shows up either as -1, when the shell itself ended by the signal, or as the
  // shell's nonzero status for a killed child. Callers may therefore rely on 0 alone meaning a
  // normal end.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the next start shows: the platforms and the finance categories the test made.
std::string ledger_after_restart(const fs::path& root) {
  std::vector<std::string> lines;
  const int code = run_wrapped(root, "",
                               {R"({"id":1,"cmd":"get_platforms","args":{}})",
                                R"({"id":2,"cmd":"get_finance_categories","args":{}})"},
                               lines);
  // The exit code is part of the result, so a start that fails can never equal an expected text
  // beginning with "exit 0:".
  std::string out = "exit " + std::to_string(code) + ":";
  for (const auto& line : lines) {
    // Parsing without exceptions turns a line that is not JSON into a discarded value, which the
    // object check then skips.
    const Json j = Json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("id")) continue;
    // An error reply ends the text with its own line, so a database that cannot be read is
    // reported and not mistaken for an empty one.
    if (!j.contains("ok")) return out + " error " + line;
    for (const auto& item : j["ok"]) {
      // Other platforms and categories are left out. Names follow the order of the reply lines, so
      // the expected texts need the platforms to come before the categories.
      const std::string name = item.value("name", "");
      if (name.starts_with("券商") || name == "mine") out += " " + name;
    }
  }
  return out;
}

struct KillPath {
  // Borrowed text: for the remote restores it points into a string of the loop iteration, which
  // must outlive the call.
  const char* label;
  std::string restore;  // the request that restores
};

// Counts the kill points of one restore: every N until the restore runs to its end.
void kill_at_every_call(const KillPath& path, const char* call, const fs::path& seeded) {
  SCOPED_TRACE(std::string(path.label) + ", killed at a " + call);
  // The former state has 券商B and mine, both made after the backup. A restore that replaced only
  // one database would show "券商A mine" or "券商A 券商B", and neither equals one of the two accepted
  // texts.
  const std::string before = "exit 0: 券商A 券商B mine";
  const std::string after = "exit 0: 券商A";
  int kills = 0;
  // Round n kills at the n-th call. If rounds 1 to 5 stop the restore and round 6 does not, five
  // kills are printed. The limit keeps a restore that never finishes from looping forever.
  for (int n = 1; n < 400; ++n) {
    testing::TempDir run;
    // Each round needs its own copy, since a killed or finished restore leaves the directory
    // changed for the next one.
    fs::copy(seeded, run.path(), fs::copy_options::recursive);
    std::vector<std::string> lines;
    // The trace goes to /dev/null, so stderr.txt receives only what is written to standard error.
    // Restricting the trace to one call keeps the others running undisturbed.
    const std::string wrapper = std::string("strace -f -qq -o /dev/null -e trace=") + call + " -e inject=" + call +
                                ":signal=KILL:when=" + std::to_string(n);
    const int code = run_wrapped(run.path(), wrapper, {path.restore}, lines);
    bool finished = false;
    // Both conditions are needed: a runner killed after it had written its ok reply still counts
    // as a kill, because its code is not 0. The prefix depends on id coming first and ok second in
    // the reply.
    for (const auto& line : lines) finished = finished || (code == 0 && line.starts_with(R"({"id":1,"ok")"));
    // This start runs without strace, so whatever recovery it needs can complete before the state
    // is read.
    const std::string seen = ledger_after_restart(run.path());
    EXPECT_TRUE(seen == before || seen == after) << "killed at " << call << " " << n << ": " << seen;
    if (finished) {
      // Once the restore has reported success, the former state is no longer acceptable.
      EXPECT_EQ(seen, after);
      std::cout << "[ KILLS    ] " << path.label << ": " << kills << " kills at " << call << "\n";
      return;
    }
    ++kills;
  }
  ADD_FAILURE() << "the restore never ran to its end";
}

TEST(RestoreKilledThroughTheRunner, EveryKillLeavesTheFormerPairOrTheRestoredOne) {
  // Tracing a trivial command tests both conditions at once: strace must exist and must be
  // permitted to trace.
  if (std::system("strace -f -qq -o /dev/null true > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed or may not trace here";
  }
  testing::TempDir seeded;
  std::vector<std::string> lines;
  // Apache's mod_dav and lighttpd's mod_webdav each hold a remote copy, made at the same
  // moment as the local one.
  testing::TempDir dav_dir;
  fs::permissions(dav_dir.path(), fs::perms::all);  // reachable by an Apache that dropped root
  struct Remote {
    testing::WebdavServer::Kind kind;
    const char* binary;
    // Filled only where the binary exists. It lives in the array to the end of the test, so the
    // server is still up during the kill rounds.
    std::optional<testing::WebdavServer> server;
    std::string account;  // empty: not available here
    int upload_id;
  };
  // The upload ids continue after 1 to 5, which the fixed seed requests use.
  Remote remotes[] = {{testing::WebdavServer::Kind::Lighttpd, "/usr/sbin/lighttpd", std::nullopt, {}, 6},
                      {testing::WebdavServer::Kind::Apache, "/usr/sbin/apache2", std::nullopt, {}, 7}};
  std::vector<std::string> seed = {
      R"({"id":1,"cmd":"create_platform","args":{"input":{"name":"券商A"}}})",
      R"({"id":2,"cmd":"run_backup_now","args":{}})"};
  // The uploads are queued after 券商A and the local backup but ahead of 券商B and mine, so every copy
  // holds the same state.
  for (Remote& r : remotes) {
    if (fs::exists(r.binary)) r.server.emplace(r.kind, dav_dir.path() / (r.kind == testing::WebdavServer::Kind::Apache ? "apache" : "lighttpd"));
    if (r.server && r.server->running()) {
      r.account = Json{{"endpoint", r.server->endpoint()},
                       {"username", testing::WebdavServer::kUser},
                       {"password", testing::WebdavServer::kPassword}}
                      .dump();
    }
    // A missing server gets a plain get_platforms under its id, which keeps the number of replies
    // at seven in either case.
    seed.push_back(r.account.empty()
                       ? R"({"id":)" + std::to_string(r.upload_id) + R"(,"cmd":"get_platforms","args":{}})"
                       : R"({"id":)" + std::to_string(r.upload_id) + R"(,"cmd":"upload_webdav_backup","args":)" +
                             r.account + "}");
  }
  // These two additions are what tells the former state from the restored one.
  for (const char* line :
       {R"({"id":3,"cmd":"create_platform","args":{"input":{"name":"券商B"}}})",
        R"({"id":4,"cmd":"create_finance_category","args":{"input":{"name":"mine","categoryType":"EXPENSE"}}})",
        R"({"id":5,"cmd":"list_available_backups_cmd","args":{}})"}) {
    seed.push_back(line);
  }
  ASSERT_EQ(run_wrapped(seeded.path(), "", seed, lines), 0);
  std::map<int, Json> replies;
  for (const auto& line : lines) {
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("id") || !j["id"].is_number()) continue;
    const int id = j["id"].get<int>();
    replies[id] = std::move(j);
  }
  // Replies are keyed by id, so a lost reply or a repeated id makes the count fall short of seven.
  ASSERT_EQ(replies.size(), 7u);
  const Json& listed = replies[5];
  ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();
  const std::string stamp = listed["ok"][0]["timestamp"];
  // The copies then start with the runner's state only, without the exchange that produced it.
  for (const char* file : {"requests.jsonl", "replies.jsonl", "stderr.txt"}) fs::remove(seeded.path() / file);

  const KillPath local{"restore_from_backup_timestamp_cmd",
                       R"({"id":1,"cmd":"restore_from_backup_timestamp_cmd","args":{"timestamp":")" + stamp + "\"}}"};
  // The local restore is killed at all three kinds of call, the remote ones below at fdatasync
  // only.
  for (const char* call : {"fdatasync", "fsync", "rename"}) kill_at_every_call(local, call, seeded.path());

  for (const Remote& r : remotes) {
    const std::string label = std::string("restore_webdav_backup (") +
                              (r.kind == testing::WebdavServer::Kind::Apache ? "apache" : "lighttpd") + ")";
    if (r.account.empty()) {
      std::cout << "[ SKIPPED  ] " << label << ": the server is not available here\n";
      continue;
    }
    const Json& uploaded = replies[r.upload_id];
    ASSERT_TRUE(uploaded.contains("ok")) << uploaded.dump();
    // The upload's ok value is the remote file name; added to the account, it completes the
    // arguments of the restore.
    Json restore_args = Json::parse(r.account);
    restore_args["fileName"] = uploaded["ok"];
    const KillPath remote{label.c_str(), R"({"id":1,"cmd":"restore_webdav_backup","args":)" + restore_args.dump() + "}"};
    kill_at_every_call(remote, "fdatasync", seeded.path());
  }
}

}  // namespace
}  // namespace vorlane
