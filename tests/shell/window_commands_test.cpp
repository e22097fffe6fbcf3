/*
 * Runs the window commands by name through a real dispatcher and compares both the JSON reply and
 * the calls that reach a fake window host. The fixture fills the command table, points the app
 * handle at the fake and replaces process exit with a list of codes, so a restart or exit can be
 * tested without ending the runner. Commands find the host through the app handle, which one test
 * sets to null to stand for a headless run. Taking the log also empties it, so a comparison covers
 * just the calls since the last one.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>
#include <vector>

#include "cmd/system/window_commands.hpp"
#include "cmd/system/window_host.hpp"
#include "core/worker_pool.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
using testing::call_json;

// Windows as plain flags, and a log of every request in order.
class FakeWindowHost final : public WindowHost {
 public:
  bool has_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows_.contains(std::string(label));
  }
  // An unknown window is an error here, while a known but hidden one is a plain false.
  std::expected<bool, std::string> is_visible(std::string_view label) override {
    std::lock_guard lock(mutex_);
    if (!windows_.contains(std::string(label))) return std::unexpected("window not found");
    return visible_.contains(std::string(label));
  }
  void show(std::string_view label) override { record("show", label, [&] { visible_.insert(std::string(label)); }); }
  void hide(std::string_view label) override { record("hide", label, [&] { visible_.erase(std::string(label)); }); }
  void unminimize(std::string_view label) override { record("unminimize", label); }
  void set_focus(std::string_view label) override { record("focus", label); }
  void set_always_on_top(std::string_view label, bool on_top) override {
    record(on_top ? "pin" : "unpin", label);
  }
  // A refused creation leaves no trace in the log. A created window starts hidden, so the command
  // has to show it as a separate step.
  std::expected<void, std::string> create_mini_window() override {
    std::lock_guard lock(mutex_);
    if (creation_error) return std::unexpected(*creation_error);
    windows_.insert("mini");
    log_.push_back("create mini");
    return {};
  }
  // The attempt is logged before the error is returned, so failed launches appear in the log too,
  // and an empty log means that no launch was even asked for.
  std::expected<void, std::string> launch_detached(const std::vector<std::string>& argv) override {
    std::lock_guard lock(mutex_);
    std::string line = "launch";
    for (const auto& a : argv) line += " " + a;
    log_.push_back(line);
    if (launch_error) return std::unexpected(*launch_error);
    return {};
  }
  void release_single_instance() override { record("release guard", ""); }
  void reclaim_single_instance() override { record("reclaim guard", ""); }

  void add_window(std::string label, bool visible) {
    std::lock_guard lock(mutex_);
    windows_.insert(label);
    if (visible) visible_.insert(label);
  }
  std::vector<std::string> take_log() {
    std::lock_guard lock(mutex_);
    return std::exchange(log_, {});
  }

  std::optional<std::string> creation_error;
  std::optional<std::string> launch_error;

 private:
  // The effect runs while the mutex is held, so it must change the sets directly and not call
  // another method of this class, which would lock the mutex a second time. An empty label leaves
  // out the space, giving "release guard".
  void record(const char* what, std::string_view label, const std::function<void()>& effect = [] {}) {
    std::lock_guard lock(mutex_);
    log_.push_back(label.empty() ? std::string(what) : std::string(what) + " " + std::string(label));
    effect();
  }
  // Commands may run on the worker pool while the test thread reads, so the sets and the log are
  // touched only under this lock.
  std::mutex mutex_;
  std::set<std::string> windows_, visible_;
  std::vector<std::string> log_;
};

class WindowCommandsTest : public ::testing::Test {
 protected:
  WindowCommandsTest() {
    // The dispatcher member already exists when this body runs, so it has to see commands that are
    // added to the table afterwards.
    register_window_commands(table);
    app.windows = &host;
    // Records the code and returns, unlike a real exit, so the command carries on to its reply.
    app.exit_process = [this](int code) {
      std::lock_guard lock(exit_mutex);
      exit_codes.push_back(code);
    };
  }

  Reply run(const char* name, const char* args = "{}") { return call_json(dispatcher, name, args); }

  // Members are built in the order written: env needs root's path, and the dispatcher takes the
  // table, the pool and the address of app, so those must stay above it.
  testing::TempDir root;
  testing::ScopedUserEnvironment env{root.path()};
  FakeWindowHost host;
  AppHandle app;
  CommandTable table;
  WorkerPool pool;
  Dispatcher dispatcher{table, pool, CommandContext{&app, nullptr}};
  std::mutex exit_mutex;
  std::vector<int> exit_codes;
};

TEST_F(WindowCommandsTest, ToggleCreatesTheMiniWindowThenHidesAndShowsIt) {
  // The reply tells whether the window is visible afterwards. The three calls take the three
  // branches: no window creates and shows one, a visible one is hidden, and a hidden one is shown,
  // unminimized and focused.
  EXPECT_EQ(run("toggle_mini_window"), (Reply{true, "true"}));
  EXPECT_EQ(host.take_log(), (std::vector<std::string>{"create mini", "show mini"}));
  EXPECT_EQ(run("toggle_mini_window"), (Reply{true, "false"}));
  EXPECT_EQ(host.take_log(), (std::vector<std::string>{"hide mini"}));
  EXPECT_EQ(run("toggle_mini_window"), (Reply{true, "true"}));
  EXPECT_EQ(host.take_log(), (std::vector<std::string>{"show mini", "unminimize mini", "focus mini"}));
}

TEST_F(WindowCommandsTest, FailedCreationRejectsWithTheShellsText) {
  host.creation_error = "no display";
  // The host's "no display" ends up at the tail of detail, behind the command's own prefix, while
  // message keeps only the general text.
  EXPECT_EQ(run("toggle_mini_window"),
            (Reply{false,
                   R"({"code":"INVALID_ARGUMENT","detail":"参数错误: 创建迷你窗口失败: no display","message":"参数错误"})"}));
}

TEST_F(WindowCommandsTest, MissingWindowsAreNotErrors) {
  EXPECT_EQ(run("set_mini_window_pin", R"({"pinned":false})"), (Reply{true, "null"}));
  EXPECT_EQ(run("hide_mini_window"), (Reply{true, "null"}));
  EXPECT_EQ(run("show_main_window"), (Reply{true, "null"}));
  // The empty log shows that the commands look for the window first and ask nothing of the host
  // when it is missing.
  EXPECT_TRUE(host.take_log().empty());

  host.add_window("main", false);
  host.add_window("mini", true);
  EXPECT_EQ(run("set_mini_window_pin", R"({"pinned":true})"), (Reply{true, "null"}));
  EXPECT_EQ(run("show_main_window"), (Reply{true, "null"}));
  EXPECT_EQ(run("hide_mini_window"), (Reply{true, "null"}));
  EXPECT_EQ(host.take_log(),
            (std::vector<std::string>{"pin mini", "show main", "unminimize main", "focus main", "hide mini"}));
  // The plain-text argument error of the dispatcher.
  EXPECT_FALSE(run("set_mini_window_pin", R"({"pinned":"yes"})").ok);
}

TEST_F(WindowCommandsTest, OnlyWebLinksGoToTheBrowserAsOneArgument) {
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"https://example.com/a?b=1#c", true},
      {"HTTP://Example.com", true},
      {"http://[::1]:8080/", true},
      {"https://user@host/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:a@b.c", false},
      {"//example.com", false},
      {"https:example.com", false},
      {"https://", false},
      {"https://:80/", false},
      {"https://a b/", false},
      {"https://example.com/\n--x", false},
      {"-https://example.com", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Building the argument as a JSON value spares the line-break case any escaping by hand.
    const Json args = {{"url", c.url}};
    const Reply reply = testing::call(dispatcher, "open_external_url", Payload{args});
    const auto log = host.take_log();
    if (c.opened) {
      EXPECT_EQ(reply, (Reply{true, "null"})) << c.url;
      EXPECT_EQ(log, (std::vector<std::string>{std::string("launch xdg-open ") + c.url})) << c.url;
    } else {
      EXPECT_FALSE(reply.ok) << c.url;
      // Only the fixed prefix is compared, which leaves the reason after it free to vary.
      EXPECT_NE(reply.json.find(std::string("参数错误: 打开浏览器失败: ")), std::string::npos) << reply.json;
      EXPECT_TRUE(log.empty()) << c.url;
    }
  }
}

TEST_F(WindowCommandsTest, RevealOpensTheFolderNeverTheFile) {
  const fs::path folder = root / "exports";
  fs::create_directories(folder);
  const fs::path file = folder / "report.xlsx";
  std::ofstream(file) << "x";
  // The command launches the resolved path, so the expected one is resolved too; the two would
  // differ if the temporary folder were reached through a symbolic link.
  const std::string canonical = fs::canonical(folder).string();

  // A file leads to its parent folder and, in the next call, a folder leads to itself, so both
  // give the same launch line.
  EXPECT_EQ(testing::call(dispatcher, "open_in_explorer", Payload{Json{{"path", file.string()}}}), (Reply{true, "null"}));
  EXPECT_EQ(host.take_log(), (std::vector<std::string>{"launch xdg-open " + canonical}));
  EXPECT_EQ(testing::call(dispatcher, "open_in_explorer", Payload{Json{{"path", folder.string()}}}),
            (Reply{true, "null"}));
  EXPECT_EQ(host.take_log(), (std::vector<std::string>{"launch xdg-open " + canonical}));

  EXPECT_EQ(testing::call(dispatcher, "open_in_explorer", Payload{Json{{"path", (root / "gone").string()}}}),
            (Reply{false, R"({"code":"INVALID_ARGUMENT","detail":"参数错误: 路径不存在","message":"参数错误"})"}));
  EXPECT_TRUE(host.take_log().empty());
}

TEST_F(WindowCommandsTest, RestartReleasesTheGuardBeforeStartingItselfThenExits) {
  const auto exe = current_executable();
  ASSERT_TRUE(exe);
  EXPECT_EQ(run("restart_application").ok, true);
  // The order matters: if the guard were still held, the new process would become a secondary,
  // hand its request to this one and leave nothing running once this one exits.
  EXPECT_EQ(host.take_log(), (std::vector<std::string>{"release guard", "launch " + exe->string()}));
  EXPECT_EQ(exit_codes, (std::vector<int>{0}));

  host.launch_error = "No such file or directory";
  const Reply failed = run("restart_application");
  EXPECT_EQ(failed, (Reply{false, R"({"code":"INVALID_ARGUMENT","detail":"参数错误: 启动新进程失败: No such file or directory","message":"参数错误"})"}));
  // When the launch fails the guard is taken back, so this process is the primary again and later
  // starts still reach it.
  EXPECT_EQ(host.take_log(),
            (std::vector<std::string>{"release guard", "launch " + exe->string(), "reclaim guard"}));
  EXPECT_EQ(exit_codes, (std::vector<int>{0}));  // still running

  run("exit_application");
  // The second 0 comes from exit_application; the failed restart added none.
  EXPECT_EQ(exit_codes, (std::vector<int>{0, 0}));
}

TEST_F(WindowCommandsTest, InstallDirectoryIsTheExecutablesFolder) {
  const Reply reply = run("get_install_directory");
  ASSERT_TRUE(reply.ok);
  const std::string dir = current_executable()->parent_path().string();
  // The expected JSON is the bare path in quotes, which holds as long as the path has no character
  // that JSON escapes.
  EXPECT_EQ(reply.json, "\"" + dir + "\"");
  EXPECT_FALSE(dir.ends_with("/"));
}

// The headless runner has no windows: window requests do nothing and the mini window
// cannot be created.
TEST_F(WindowCommandsTest, WithoutAWindowSystem) {
  // The command context holds the address of app, so commands meet the null pointer when they run.
  app.windows = nullptr;
  Dispatcher headless{table, pool, CommandContext{&app, nullptr}};
  EXPECT_EQ(call_json(headless, "show_main_window", "{}"), (Reply{true, "null"}));
  EXPECT_EQ(call_json(headless, "set_mini_window_pin", R"({"pinned":true})"), (Reply{true, "null"}));
  EXPECT_EQ(call_json(headless, "hide_mini_window", "{}"), (Reply{true, "null"}));
  // Toggling is the exception among the window commands here: it would have to produce a window,
  // so it reports an error instead of doing nothing.
  EXPECT_EQ(call_json(headless, "toggle_mini_window", "{}"),
            (Reply{false,
                   R"({"code":"INVALID_ARGUMENT","detail":"参数错误: 创建迷你窗口失败: no window system","message":"参数错误"})"}));
  EXPECT_FALSE(call_json(headless, "open_external_url", R"({"url":"file:///etc/passwd"})").ok);
}

TEST(SpawnDetached, ReportsAProgramThatCannotStart) {
  // The failure to start has to come back from the call itself, not show up later as a child that
  // ended early.
  const auto started = spawn_detached({"/nonexistent/vorlane-test-program"});
  ASSERT_FALSE(started);
  EXPECT_FALSE(started.error().empty());
  // A name without a slash is looked up in PATH. The program ends at once, so success here means
  // only that it started.
  EXPECT_TRUE(spawn_detached({"true"}));
}

}  // namespace
}  // namespace vorlane
