/*
 * Checks the path of a command from its name and payload through the dispatcher to a Reply, which
 * holds an ok flag and JSON text. A fixture registers small bodies under real command names, and
 * the tests compare exact replies for names, arguments, results and errors. Further tests cover
 * concurrent commands and the memory a large command gives back. The last two hold the program's
 * command list against fixed counts and against the bodies that are really registered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <set>

#include <unistd.h>

#include "cmd/dispatcher.hpp"
#include "main/register_commands.hpp"
#include "support/dispatch.hpp"

namespace vorlane {
namespace {

// One required and one optional field, so that a missing name is an error while a missing color is
// not.
struct TagInput {
  std::string name;
  std::optional<std::string> color;
};

}  // namespace

// The specialisation belongs in vorlane itself, which is why the unnamed namespace is closed
// before it and opened again after. The record name given here, not the C++ one, appears in the
// error texts.
template <>
inline constexpr auto kRecord<TagInput> =
    record<TagInput>("CreateTagInput", field("name", &TagInput::name), field("color", &TagInput::color));

namespace {

using testing::call;
using testing::call_json;

// Members are destroyed in reverse order, so dispatcher_ goes first and pool_ next, while the
// table and the app that commands use still exist. Keep dispatcher_ last. Bodies are added after
// it has been built, here and in one test, so the tests rely on it seeing later additions to
// table_.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    app_.events = &events_;
    // The PlainError of this body reaches the caller as a bare JSON string, without code or
    // detail.
    table_.add("create_tag", arg<TagInput>("input"),
               [](CommandContext&, TagInput input) -> std::expected<std::string, PlainError> {
                 if (input.name.empty()) return std::unexpected(PlainError{"标签名称不能为空"});
                 return input.name + "/" + input.color.value_or("-");
               });
    // The marker makes an absent category visible in the reply.
    table_.add("get_tags", arg<std::optional<std::string>>("category"),
               [](CommandContext&, std::optional<std::string> category) { return category.value_or("<none>"); });
    table_.add("get_daily_pnl_multi_account_breakdown", [](CommandContext&) { return 37; });
    // The id picks the outcome: 7 a missing record, 8 a database error, and other values success
    // with a null reply.
    table_.add("delete_platform", arg<std::int64_t>("id"), [](CommandContext&, std::int64_t id) -> Status {
      if (id == 7) return fail(AppError::not_found("平台 7"));
      if (id == 8) return fail(AppError::db("FOREIGN KEY constraint failed"));
      return {};
    });
    // Has no detail on purpose, to show that the reply keeps the key with a null value.
    table_.add("get_trade_cycle_detail", arg<std::int64_t>("cycleId"),
               [](CommandContext&, std::int64_t) -> std::expected<int, CommandError> {
                 return std::unexpected(CommandError{"NOT_FOUND", "未找到该证券的交易周期档案", std::nullopt});
               });
  }

  NullEventSink events_;
  AppHandle app_;
  CommandTable table_;
  WorkerPool pool_{4};
  Dispatcher dispatcher_{table_, pool_, CommandContext{&app_, nullptr}};
};

TEST_F(DispatcherTest, RecognisesOnlyExactNames) {
  EXPECT_EQ(call_json(dispatcher_, "get_tags", "{}"), (Reply{true, "\"<none>\""}));
  EXPECT_EQ(call_json(dispatcher_, "get_daily_pnl_multi_account_breakdown", "{}"), (Reply{true, "37"}));
  // Each variant is off by case, a space or a letter, and no trimming or folding may rescue it.
  // The empty name gives "Command  not found", with two spaces.
  for (const char* name : {"Get_tags", "get_tags ", "get_tag", " get_tags", "GET_TAGS", ""}) {
    EXPECT_EQ(call_json(dispatcher_, name, "{}"), (Reply{false, "\"Command " + std::string(name) + " not found\""}))
        << name;
  }
  // A listed name whose body is not built yet is not answered by a stand-in.
  EXPECT_EQ(call_json(dispatcher_, "get_platforms", "{}"), (Reply{false, "\"Command get_platforms not found\""}));
}

TEST_F(DispatcherTest, ArgumentErrorsNameKeyCommandAndDetail) {
  struct Case {
    const char* command;
    const char* args;
    const char* reply;
  };
  // The cases differ in how far decoding gets: no key, wrong type, missing field, too many array
  // elements for the two fields, and 9223372036854775808, which is one above the largest int64 and
  // so an invalid value, not an invalid type. An array as the whole payload has no keys, hence the
  // missing key.
  const Case cases[] = {
      {"create_tag", "{}",
       "invalid args `input` for command `create_tag`: command create_tag missing required key input"},
      {"create_tag", R"({"input":"x"})",
       "invalid args `input` for command `create_tag`: invalid type: string \"x\", expected struct CreateTagInput"},
      {"create_tag", R"({"input":null})",
       "invalid args `input` for command `create_tag`: invalid type: null, expected struct CreateTagInput"},
      {"create_tag", R"({"input":{"color":"#fff"}})",
       "invalid args `input` for command `create_tag`: missing field `name`"},
      {"create_tag", R"({"input":["a","b","c"]})",
       "invalid args `input` for command `create_tag`: invalid length 3, expected fewer elements in array"},
      {"delete_platform", R"({"id":"3"})",
       "invalid args `id` for command `delete_platform`: invalid type: string \"3\", expected i64"},
      {"delete_platform", R"({"id":9223372036854775808})",
       "invalid args `id` for command `delete_platform`: invalid value: integer `9223372036854775808`, expected i64"},
      {"delete_platform", R"([1])",
       "invalid args `id` for command `delete_platform`: command delete_platform missing required key id"},
  };
  for (const auto& c : cases) {
    const Reply r = call_json(dispatcher_, c.command, c.args);
    EXPECT_FALSE(r.ok) << c.args;
    // Parsing the reply first compares the message itself, free of JSON escapes around the inner
    // quotes.
    EXPECT_EQ(Json::parse(r.json), c.reply) << c.args;
  }
}

TEST_F(DispatcherTest, BytesPayloadIsRefusedForEveryKey) {
  // The category is optional, yet bytes are an error here, whereas a JSON payload that is not an
  // object counts as absent.
  const Reply r = call(dispatcher_, "get_tags", Payload{BytesPayload{{1, 2, 3}}});
  EXPECT_EQ(Json::parse(r.json), "invalid args `category` for command `get_tags`: command get_tags expected a value "
                                 "for key category but the IPC call used a bytes payload");
}

TEST_F(DispatcherTest, OptionalArgumentsTakeMissingNullAndNonObjectPayloadsAsAbsent) {
  EXPECT_EQ(call_json(dispatcher_, "get_tags", R"({"category":null})").json, "\"<none>\"");
  EXPECT_EQ(call_json(dispatcher_, "get_tags", R"("text")").json, "\"<none>\"");
  EXPECT_EQ(call_json(dispatcher_, "get_tags", R"({"category":"STRATEGY"})").json, "\"STRATEGY\"");
}

TEST_F(DispatcherTest, ReplyFormsOfTheBodies) {
  EXPECT_EQ(call_json(dispatcher_, "create_tag", R"({"input":{"name":"a"}})"), (Reply{true, "\"a/-\""}));
  EXPECT_EQ(call_json(dispatcher_, "create_tag", R"({"input":{"name":""}})"), (Reply{false, "\"标签名称不能为空\""}));
  EXPECT_EQ(call_json(dispatcher_, "delete_platform", R"({"id":1})"), (Reply{true, "null"}));
  // For a missing record the detail carries the text given by the body, appended to the general
  // message.
  EXPECT_EQ(call_json(dispatcher_, "delete_platform", R"({"id":7})"),
            (Reply{false, R"({"code":"NOT_FOUND","detail":"记录不存在: 平台 7","message":"记录不存在"})"}));
  // The constraint text passed to the error must not reach the caller; detail repeats the general
  // message.
  EXPECT_EQ(call_json(dispatcher_, "delete_platform", R"({"id":8})"),
            (Reply{false, R"({"code":"DB_ERROR","detail":"数据库错误","message":"数据库错误"})"}));
  EXPECT_EQ(call_json(dispatcher_, "get_trade_cycle_detail", R"({"cycleId":1})"),
            (Reply{false, R"({"code":"NOT_FOUND","detail":null,"message":"未找到该证券的交易周期档案"})"}));
}

TEST_F(DispatcherTest, CommandsRunConcurrentlyAndMayFinishInAnyOrder) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> order{0};
  // Plain ints are enough: each is written before its command replies and read after that reply
  // has arrived.
  int first_done = 0, second_done = 0;
  // Holds one worker until release is set. The shared future is captured by value, so the body
  // owns its own handle.
  table_.add("get_holdings", [&, released](CommandContext&) {
    released.wait();
    first_done = ++order;
    return 1;
  });
  table_.add("get_securities", [&](CommandContext&) {
    second_done = ++order;
    return 2;
  });
  std::promise<Reply> first_reply;
  // Dispatched with a callback, since waiting for the reply here would block the test before it
  // could release the body.
  dispatcher_.dispatch_or_reject(
      CommandMessage{"get_holdings", Json::object(), [&](Reply r) { first_reply.set_value(std::move(r)); }});
  // This reply must arrive while get_holdings is still waiting. If commands ran one after another,
  // the test would hang here instead of failing.
  EXPECT_EQ(call_json(dispatcher_, "get_securities", "{}").json, "2");
  release.set_value();
  EXPECT_EQ(first_reply.get_future().get().json, "1");
  // The command sent second finished first, so it took number 1 and the held one number 2.
  EXPECT_EQ(second_done, 1);
  EXPECT_EQ(first_done, 2);
}

// The resident size of this process, in bytes.
std::size_t resident_bytes() {
  // The second number in statm is the resident size in pages, hence the multiplication by the page
  // size.
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(DispatcherMemory, ThePagesALargeCommandFreedGoBackOnceItsReplyIsHandedOver) {
  // A command that decodes many small rows on its worker and frees them, all but one in
  // sixty-four (still in use elsewhere, so the arena cannot simply shrink from its end).
  constexpr std::size_t kBlocks = 140'000, kBlockBytes = 480;  // about 67 MB
  std::vector<void*> still_used;
  auto rows_then_reply = [&](std::size_t reply_bytes) {
    return [&still_used, reply_bytes](CommandContext&) {
      std::vector<void*> blocks(kBlocks);
      // Writing to every block makes its pages resident; memory that was only allocated might not
      // count in the measurement.
      for (void*& b : blocks) b = std::memset(std::malloc(kBlockBytes), 1, kBlockBytes);
      for (std::size_t i = 0; i < kBlocks; ++i) {
        // Blocks 0, 64, 128 and so on stay, 2188 of the 140,000. That leaves a used block about
        // every 30 KB, with whole free pages between them.
        if (i % 64 == 0) {
          still_used.push_back(blocks[i]);
        } else {
          std::free(blocks[i]);
        }
      }
      // Both commands do the same allocations; only the size of the reply differs, 2 MiB against 1
      // KiB.
      return std::string(reply_bytes, 'x');
    };
  };
  NullEventSink events;
  AppHandle app;
  app.events = &events;
  CommandTable table;
  table.add("get_transactions", rows_then_reply(2 * 1024 * 1024));
  table.add("get_securities", rows_then_reply(1024));
  auto grown_by = [&](const char* command) {
    // Measured anew for each command, so what an earlier one left resident is not charged to the
    // next.
    const std::size_t before = resident_bytes();
    {
      WorkerPool pool{1, 1};
      Dispatcher dispatcher{table, pool, CommandContext{&app, nullptr}};
      EXPECT_TRUE(testing::call_json(dispatcher, command, "{}").ok);
    }  // the worker has finished its hand-over
    const std::size_t after = resident_bytes();
    // The sizes are unsigned, so a process that shrank must give 0 and not a wrapped, huge
    // difference.
    return after > before ? after - before : 0;
  };
  // The rows take about 64 MiB, so growth below 16 MiB means most of their pages went back, while
  // growth above 40 MiB below means most stayed.
  EXPECT_LT(grown_by("get_transactions"), std::size_t{16} << 20);
  // A small reply leaves the arena as it is (the same rows then stay resident): the pass
  // is kept for the commands that pay for it.
  EXPECT_GT(grown_by("get_securities"), std::size_t{40} << 20);
  // Freed only after both measurements, because these blocks are what keeps the arena from
  // shrinking at its end.
  for (void* b : still_used) std::free(b);
}

TEST(CommandList, HoldsTheProgramsCommandsOnce) {
  std::set<std::string_view> names;
  for (const auto& listed : kCommandList) {
    // insert reports false for a name already present, so a duplicate is named in the failure.
    EXPECT_TRUE(names.insert(listed.name).second) << listed.name;
    // The bounds fit get_tags with 8 characters and get_daily_pnl_multi_account_breakdown with 37.
    EXPECT_GE(listed.name.size(), 8u) << listed.name;
    EXPECT_LE(listed.name.size(), 37u) << listed.name;
  }
  // Adding or removing a command means changing this count as well.
  EXPECT_EQ(names.size(), 122u);
  ASSERT_NE(find_command_spec("get_t_statistics_detail"), nullptr);
  EXPECT_EQ(find_command_spec("get_t_statistics_detail")->key_count(), 2u);
  EXPECT_EQ(find_command_spec("restore_webdav_backup")->key_count(), 5u);
  EXPECT_EQ(find_command_spec("get_tags ")  , nullptr);
}

TEST(CommandList, EveryRegisteredBodyTakesTheListedKeys) {
  CommandTable table;
  register_all_commands(table);
  // Runs from the registered bodies to the list only, so a listed command without a body does not
  // fail here.
  for (const auto& entry : table.entries()) {
    const CommandSpec* listed = find_command_spec(entry.name);
    // Must stop the test, since the entry is dereferenced next.
    ASSERT_NE(listed, nullptr) << entry.name << " is not a command of this program";
    const auto keys = listed->keys();
    // Compared as sequences, so the keys must agree in order as well as in name.
    EXPECT_EQ(std::vector<std::string_view>(keys.begin(), keys.end()), entry.keys) << entry.name;
  }
}

}  // namespace
}  // namespace vorlane
