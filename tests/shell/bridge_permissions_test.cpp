/*
 * Tests who may ask the shell for what. The permission set answers by window label and operation
 * name. The router puts a message through its checks of sending page, invoke key and permission
 * before it runs a handler, and answers through a callback. The fixture's handlers note their
 * calls in a shared list, so a test can tell a refusal that ran nothing from one that came too
 * late. Invoke messages skip the permission set and go to a separate handler.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app_context/bridge_router.hpp"
#include "app_context/permissions.hpp"

namespace vorlane {
namespace {

TEST(PermissionSet, GrantsTheListedOperationsToBothWindowsOnly) {
  const PermissionSet& set = app_permission_set();
  struct Case {
    const char* label;
    const char* operation;
    bool allowed;
  };
  // Grants are exact pairs of module and operation, so allowing one name in a module says nothing
  // about its neighbours: reading an image from the clipboard is granted, writing one is not.
  const Case cases[] = {
      {"main", "event:listen", true},          {"mini", "event:listen", true},  // the ticker hears prices
      {"mini", "window:start_dragging", true}, {"main", "dialog:confirm", true},
      {"main", "store:save_store_record", true}, {"main", "path:resolve_directory", true},
      {"main", "window:internal_toggle_maximize", true}, {"main", "window:hide_tooltip", true},
      {"main", "account:sign_in", true},       {"main", "account:hash_password", true},
      {"main", "account:delete_account", false},  // the page cannot remove accounts
      {"main", "clipboard:read_image", true},     // the journal's screenshot paste
      {"main", "clipboard:read_text", true},      // a statement offered only as a string
      {"main", "clipboard:write_image", false},
      // refused: web-view and image modules, decorations, always-on-top, size, window
      // state, removing secrets
      {"main", "webview:create_webview", false}, {"main", "window:set_decorations", false},
      {"mini", "window:set_always_on_top", false}, {"main", "window:set_size", false},
      {"main", "window_state:save_window_state", false}, {"main", "store:remove_record", false},
      {"main", "image:new", false},
      // a window outside the set, and malformed names
      {"other", "event:listen", false}, {"", "event:listen", false}, {"main", "listen", false},
      {"main", "event:", false}, {"main", "window:close:x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(set.allows(c.label, c.operation), c.allowed) << c.label << " " << c.operation;
  // check() gives the same verdict as allows() but with a text that names both operation and
  // window; the router passes that text on to the page.
  const auto refused = set.check("main", "window:set_decorations");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "shell operation window:set_decorations is not permitted for the window \"main\"");
}

// Registers one handler per kind of case: a granted operation, one outside the permission set, one
// that borrows another's permission, and the invoke handler. They capture the fixture and append
// to handled.
class BridgeRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router.add("window:close", [this](const BridgeCall& call, BridgeRespond respond) {
      handled.push_back(call.operation + "@" + call.window_label);
      respond(true, "null");
    });
    // Has a handler although the permission set refuses it, so a refusal can only come from the
    // permission check and not from a missing handler.
    router.add("window:set_decorations", [this](const BridgeCall& call, BridgeRespond respond) {
      handled.push_back(call.operation);
      respond(true, "null");
    });
    // The page sends ready, which is not a name the permission set could grant, so the second
    // argument says whose permission is checked instead. The handler still sees ready as the
    // operation.
    router.add("ready", "event:listen", [this](const BridgeCall& call, BridgeRespond respond) {
      handled.push_back(call.operation);
      respond(true, "null");
    });
    router.set_invoke([this](const std::string& label, std::string cmd, Json args, BridgeRespond respond) {
      handled.push_back("invoke " + cmd + " " + args.dump() + "@" + label);
      respond(true, "42");
    });
  }

  // Posts the message and returns the one answer.
  std::pair<bool, std::string> post(std::string_view label, std::string_view uri, std::string_view message) {
    std::vector<std::pair<bool, std::string>> answers;
    router.handle(label, uri, message, [&](bool ok, std::string json) { answers.emplace_back(ok, std::move(json)); });
    // A message must be answered exactly once. Without an answer the page would wait forever, and
    // a second one would have nobody to go to.
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? std::pair{false, std::string()} : answers.front();
  }

  // args is pasted in as it stands and must already be JSON. The key comes first on purpose: a
  // test below changes a character by its position.
  std::string message(std::string_view op, std::string_view args = "{}") const {
    return "{\"key\":\"" + key + "\",\"op\":\"" + std::string(op) + "\",\"args\":" + std::string(args) + "}";
  }

  // Must stay above router, because members are initialised in the order of declaration and the
  // router is built from the key.
  const std::string key = draw_invoke_key();
  BridgeRouter router{key, app_permission_set()};
  std::vector<std::string> handled;
  static constexpr std::string_view kPage = "vorlane://app/index.html";
};

TEST_F(BridgeRouterTest, RunsAGrantedOperationForTheCallingWindow) {
  // The label comes from the window that posted, not from the message, so a page cannot speak for
  // another window.
  EXPECT_EQ(post("mini", kPage, message("window:close")), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(post("main", kPage, message("ready")), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(handled, (std::vector<std::string>{"window:close@mini", "ready"}));
}

TEST_F(BridgeRouterTest, RefusedOperationsRejectWithoutRunning) {
  // Registered, but outside the permission set.
  EXPECT_EQ(post("main", kPage, message("window:set_decorations")),
            (std::pair<bool, std::string>{
                false, "\"shell operation window:set_decorations is not permitted for the window \\\"main\\\"\""}));
  // Granted operations are refused to a window outside the set.
  EXPECT_FALSE(post("devtools", kPage, message("window:close")).first);
  // The borrowed permission is looked up for the calling window too, so an unknown window cannot
  // get in by way of ready.
  EXPECT_FALSE(post("devtools", kPage, message("ready")).first);
  // Granted but not built here.
  EXPECT_EQ(post("main", kPage, message("tray:set_icon")),
            (std::pair<bool, std::string>{false, "\"shell operation tray:set_icon is not available\""}));
  EXPECT_TRUE(handled.empty());
}

TEST_F(BridgeRouterTest, InvokeNeedsNoPermissionButTheKeyAndTheAppsPage) {
  EXPECT_EQ(post("main", kPage, message("invoke", R"({"cmd":"get_platforms","args":{"a":1}})")),
            (std::pair<bool, std::string>{true, "42"}));
  EXPECT_EQ(handled, (std::vector<std::string>{"invoke get_platforms {\"a\":1}@main"}));
  // Emptied so that the check at the end covers every refusal from here on.
  handled.clear();

  const std::string wrong_key = R"({"key":"00000000000000000000000000000000","op":"invoke","args":{"cmd":"x"}})";
  const std::string no_key = R"({"op":"invoke","args":{"cmd":"x"}})";
  const std::pair<bool, std::string> key_refusal{false, "\"shell message without a valid invoke key\""};
  EXPECT_EQ(post("main", kPage, wrong_key), key_refusal);
  EXPECT_EQ(post("main", kPage, no_key), key_refusal);
  // The text before the key, {"key":", is 8 characters long, so position 8 is the first character
  // of the key.
  EXPECT_EQ(post("main", kPage, message("invoke").replace(8, 1, "x")), key_refusal);  // one digit off
  // The right key from any other page.
  for (const char* uri : {"https://example.com/", "vorlane://app.evil/index.html", "about:blank", ""}) {
    EXPECT_EQ(post("main", uri, message("invoke", R"({"cmd":"x"})")),
              (std::pair<bool, std::string>{false, "\"the shell answers only the application's own pages\""}))
        << uri;
  }
  for (const char* bad : {"not json", "[]", R"({"key":1})"}) EXPECT_FALSE(post("main", kPage, bad).first) << bad;
  EXPECT_FALSE(post("main", kPage, message("invoke", R"({"args":{}})")).first);  // no command name
  // A key given twice, in the message or in a command's arguments, is refused by name.
  EXPECT_EQ(post("main", kPage, message("invoke", R"({"cmd":"get_platforms","args":{"input":{"a":1,"a":2}}})")),
            (std::pair<bool, std::string>{false, "\"duplicate field `a`\""}));
  // Inserting after the opening brace yields a message with op as both ready and invoke. A parser
  // that quietly kept one of them would decide which handler runs.
  EXPECT_EQ(post("main", kPage, message("invoke", R"({"cmd":"x"})").insert(1, R"("op":"ready",)")),
            (std::pair<bool, std::string>{false, "\"duplicate field `op`\""}));
  EXPECT_TRUE(handled.empty());
}

TEST(BridgeRouter, EachProcessDrawsItsOwnKeyAndRepliesAreEnvelopes) {
  const std::string a = draw_invoke_key(), b = draw_invoke_key();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  // The reply text is already JSON and goes in unquoted, which is why a handler must answer with
  // valid JSON, even for a plain error string.
  EXPECT_EQ(bridge_reply_envelope(true, "[1]"), R"({"ok":true,"value":[1]})");
  EXPECT_EQ(bridge_reply_envelope(false, "\"no\""), R"({"ok":false,"error":"no"})");
}

}  // namespace
}  // namespace vorlane
