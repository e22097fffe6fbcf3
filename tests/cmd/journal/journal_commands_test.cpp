/*
 * Runs the journal and performance-note commands through the dispatcher and checks each reply's
 * exact text beside the rows left in the two tables. A journal save also writes a note for account
 * 0 under the same date, so most journal tests watch both tables. The fixture's helpers turn rows
 * and lists into strings that compare whole, order included. Time comes from a pinned clock that
 * starts at 2024-06-08 10:00:00 and moves only when a test moves it.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "services/ledger/ledger_test_support.hpp"

namespace vorlane {
namespace {

using testing::exec;
using testing::query_rows;

// Journal refusals reach the caller as a bare JSON string, quotes included, while note refusals
// are objects built by command_error.
std::string plain(const std::string& text) { return Json(text).dump(); }
// The reply is compared as text, so the key order code, detail, message matters. The arguments go
// in without JSON escaping: a detail holding a quote or a backslash would not match a real reply.
std::string command_error(const char* code, const char* label, const std::string& detail) {
  return fmt::format(R"({{"code":"{}","detail":"{}","message":"{}"}})", code, detail, label);
}
// The refused text is repeated exactly as sent, so "2024-05-06 " keeps its trailing blank in the
// expected detail.
std::string bad_date(const std::string& text) {
  return command_error("DATE_PARSE_ERROR", "时间解析失败", "时间解析失败: " + text);
}

class JournalCommandsTest : public testing::LedgerAppTest {
 protected:
  // Takes the inner object as JSON text and returns the raw reply, so a test can compare a refusal
  // as well as a success.
  Reply save(const std::string& input_json) { return call("save_trade_journal", R"({"input":)" + input_json + "}"); }
  // Reads the table itself, not the list command. IFNULL spells a missing title as NULL, which
  // keeps it apart from an empty one in the joined row.
  std::vector<std::string> journals() {
    return query_rows(db(), "SELECT id, date, IFNULL(title, 'NULL'), content_md, mood_score, created_at, updated_at "
                            "FROM trade_journals ORDER BY id");
  }
  // Sorted by account, then date, so expected rows do not depend on the order of the writes.
  std::vector<std::string> notes() {
    return query_rows(db(), "SELECT platform_id, date, note, updated_at FROM performance_notes ORDER BY 1, 2");
  }
  // Keeps the order of the reply, so comparing the result checks a list's sorting along with its
  // contents.
  std::vector<std::string> dates(const std::string& command, const std::string& args) {
    std::vector<std::string> out;
    for (const auto& row : ok(command, args)) out.push_back(row["date"].get<std::string>());
    return out;
  }
  // Counts from the fixed start, not from the last call: later(90) followed by later(5) ends at
  // 10:00:05, not at 10:01:35.
  void later(int seconds) { clock.set(testing::closed_market_instant() + std::chrono::seconds(seconds)); }
};

TEST_F(JournalCommandsTest, ASaveWritesTheJournalAndItsAllAccountsNoteWithOneTime) {
  // Date and title lose their outer blanks, while contentMd keeps its leading blank and its
  // newline because outer whitespace is part of the text.
  EXPECT_EQ(save(R"({"date":"  2024-05-06 ","title":"  放量日 ","contentMd":" 正文\n","moodScore":4})"),
            (Reply{true, R"({"id":1,"date":"2024-05-06","title":"放量日","contentMd":" 正文\n","moodScore":4,)"
                         R"("createdAt":"2024-06-08 10:00:00","updatedAt":"2024-06-08 10:00:00"})"}));
  // The note carries the journal's untrimmed text, unlike a note saved by its own command, which
  // is trimmed.
  EXPECT_EQ(notes(), std::vector<std::string>{"0|2024-05-06| 正文\n|2024-06-08 10:00:00"});

  // A second save keeps id and creation time; its missing title clears the first one.
  later(90);
  Json second = Json::parse(save(R"({"date":"2024-05-06","contentMd":""})").json);
  EXPECT_EQ(second["id"], 1);
  EXPECT_EQ(second["createdAt"], "2024-06-08 10:00:00");
  EXPECT_EQ(second["updatedAt"], "2024-06-08 10:01:30");
  EXPECT_TRUE(second["title"].is_null());
  // The first save stored 4. A save without moodScore does not keep it but falls back to 3, just
  // as the missing title falls back to null.
  EXPECT_EQ(second["moodScore"], 3);
  // One row after two saves of the same date: the date decides whether a save replaces. The empty
  // field between NULL and 3 is the empty text.
  EXPECT_EQ(journals(), std::vector<std::string>{"1|2024-05-06|NULL||3|2024-06-08 10:00:00|2024-06-08 10:01:30"});
  // The mirror is written even for an empty text, and listed by the note command.
  Json listed = ok("get_performance_notes", "{}");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["note"], "");
  EXPECT_EQ(listed[0]["updatedAt"], second["updatedAt"]);
}

TEST_F(JournalCommandsTest, MoodIsClampedAndTitlesTrimmed) {
  // One save and what its reply must show; every case has a date of its own, so none replaces
  // another's row.
  struct Case {
    const char* input;
    const char* date;
    const char* title;  // nullptr: null
    int mood;
  };
  // The mood is held within 1 to 5: 0 and -3 become 1, 9 becomes 5. Null counts as absent and
  // gives 3. A title of blanks and a tab trims to nothing and becomes null. The last case sends
  // the smallest 64-bit integer, which must clamp like any other low value, on a leap day that
  // must pass as a real date.
  const Case cases[] = {
      {R"({"date":"2024-05-01","contentMd":"x","moodScore":0})", "2024-05-01", nullptr, 1},
      {R"({"date":"2024-05-02","contentMd":"x","moodScore":-3})", "2024-05-02", nullptr, 1},
      {R"({"date":"2024-05-03","contentMd":"x","moodScore":9})", "2024-05-03", nullptr, 5},
      {R"({"date":"2024-05-04","contentMd":"x","moodScore":null,"title":" \t "})", "2024-05-04", nullptr, 3},
      {R"({"date":"2024-05-06","contentMd":"x","title":" 复盘 "})", "2024-05-06", "复盘", 3},
      {R"({"date":"2024-02-29","contentMd":"x","moodScore":-9223372036854775808})", "2024-02-29", nullptr, 1},
  };
  for (const auto& c : cases) {
    Reply r = save(c.input);
    // Stops here on a refusal, since the fields read below exist only in a successful reply.
    ASSERT_TRUE(r.ok) << c.input << " -> " << r.json;
    Json j = Json::parse(r.json);
    EXPECT_EQ(j["date"], c.date);
    EXPECT_EQ(j["moodScore"], c.mood) << c.input;
    if (c.title == nullptr) {
      EXPECT_TRUE(j["title"].is_null()) << c.input;
    } else {
      EXPECT_EQ(j["title"], c.title);
    }
  }
  EXPECT_EQ(query_rows(db(), "SELECT date FROM performance_notes WHERE date = '2024-05-06'").size(), 1u);
}

TEST_F(JournalCommandsTest, RefusedSavesWriteNothing) {
  // The JSON escape decodes to an ideographic space, which trimming removes too, so this date is
  // blank and gets the message for a missing date, not the one for an invalid date.
  EXPECT_EQ(save(R"({"date":" \u3000 ","contentMd":"x"})"), (Reply{false, plain("复盘日记日期不能为空")}));
  // The date names a day in every list and in the mirrored note: a text that is no day is refused.
  for (const char* date : {"2024/05/06", "today", "2024-5-6", "2024-02-30", "0000-00-00", "../../x"}) {
    // 2024-02-30 and 0000-00-00 have the right shape but name no day; 2024-5-6 names a day but
    // lacks the zeros. The note commands do accept that short form.
    EXPECT_EQ(save(fmt::format(R"({{"date":"{}","contentMd":"x"}})", date)),
              (Reply{false, plain("复盘日记日期必须是有效的日期 (YYYY-MM-DD)")}))
        << date;
  }
  // A fractional mood is refused, not rounded, and contentMd may be empty but not absent.
  EXPECT_FALSE(save(R"({"date":"2024-05-06","contentMd":"x","moodScore":2.5})").ok);
  EXPECT_FALSE(save(R"({"date":"2024-05-06"})").ok);
  EXPECT_TRUE(journals().empty());
  EXPECT_TRUE(notes().empty());

  // A note write that fails takes the journal with it.
  ASSERT_TRUE(exec(db(), "CREATE TRIGGER refuse_notes BEFORE INSERT ON performance_notes "
                         "BEGIN SELECT RAISE(ABORT, 'notes are read-only'); END"));
  // 1811 is SQLite's extended code for a constraint raised by a trigger, so the save did get as
  // far as the note insert.
  EXPECT_EQ(save(R"({"date":"2024-05-06","contentMd":"x"})"),
            (Reply{false, plain("error returned from database: (code: 1811) notes are read-only")}));
  // RAISE(ABORT) undoes only the failing statement. A journal row written before it disappears
  // only if both writes share one transaction that is rolled back.
  EXPECT_TRUE(journals().empty());
}

TEST_F(JournalCommandsTest, ReadsTrimTheDateAndListsCompareTexts) {
  for (const char* date : {"2024-04-30", "2024-05-01", "2024-05-15", "2024-05-31", "2024-06-01"}) {
    ASSERT_TRUE(save(fmt::format(R"({{"date":"{}","contentMd":"x"}})", date)).ok);
  }
  // A date stored before dates were checked still lists, by its text.
  ASSERT_TRUE(exec(db(), "INSERT INTO trade_journals (date, content_md) VALUES ('2024-5-6', 'x')"));
  EXPECT_EQ(ok("get_trade_journal_by_date", R"({"date":" 2024-05-15"})")["date"], "2024-05-15");
  // A day without a journal is an answer of null, not an error. A blank date gives the same here,
  // though a save refuses it.
  EXPECT_EQ(call("get_trade_journal_by_date", R"({"date":"2024-05-16"})"), (Reply{true, "null"}));
  EXPECT_EQ(call("get_trade_journal_by_date", R"({"date":"  "})"), (Reply{true, "null"}));

  using V = std::vector<std::string>;
  // Newest first by text. 2024-5-6 leads because its sixth character, 5, sorts after the 0 of
  // 2024-06-01.
  EXPECT_EQ(dates("get_trade_journals", "{}"),
            (V{"2024-5-6", "2024-06-01", "2024-05-31", "2024-05-15", "2024-05-01", "2024-04-30"}));
  // Both bounds are included. The short form falls outside, since 2024-5-6 sorts above 2024-05-31
  // as text.
  EXPECT_EQ(dates("get_trade_journals", R"({"startDate":"2024-05-01","endDate":"2024-05-31"})"),
            (V{"2024-05-31", "2024-05-15", "2024-05-01"}));
  // Null means no bound, but an empty string is a real bound: no stored date sorts at or below it,
  // so the list is empty. As a start, in the next check, it lets everything through.
  EXPECT_EQ(dates("get_trade_journals", R"({"startDate":null,"endDate":""})"), V{});
  EXPECT_EQ(dates("get_trade_journals", R"({"startDate":"","endDate":"2024-05-01"})"), (V{"2024-05-01", "2024-04-30"}));

  // A stored row without mood or title reads with the defaults.
  ASSERT_TRUE(exec(db(), "INSERT INTO trade_journals (date, content_md, mood_score) VALUES ('2030-01-01', 'y', NULL)"));
  Json odd = ok("get_trade_journal_by_date", R"({"date":"2030-01-01"})");
  EXPECT_EQ(odd["moodScore"], 3);
  EXPECT_TRUE(odd["title"].is_null());
}

TEST_F(JournalCommandsTest, DeletingAJournalDeletesEveryNoteOfItsDate) {
  ASSERT_TRUE(save(R"({"date":"2024-05-06","contentMd":"x"})").ok);
  ASSERT_TRUE(save(R"({"date":"2024-05-07","contentMd":"y"})").ok);
  // Notes of two more accounts on the journal's date, written by the note command and not by a
  // save.
  for (int account : {1, 2}) {
    ASSERT_TRUE(call("upsert_performance_note",
                     fmt::format(R"({{"input":{{"platformId":{},"date":"2024-05-06","note":"n"}}}})", account))
                    .ok);
  }
  // The padded date is trimmed before matching. Of four notes, those of accounts 0, 1 and 2 on
  // 05-06 go, and the one of 05-07 stays.
  EXPECT_EQ(call("delete_trade_journal", R"({"date":" 2024-05-06 "})"), (Reply{true, "null"}));
  EXPECT_EQ(notes(), std::vector<std::string>{"0|2024-05-07|y|2024-06-08 10:00:00"});
  EXPECT_EQ(dates("get_trade_journals", "{}"), std::vector<std::string>{"2024-05-07"});
  // Deleting a day that has nothing succeeds as well.
  EXPECT_EQ(call("delete_trade_journal", R"({"date":"1999-01-01"})"), (Reply{true, "null"}));
}

TEST_F(JournalCommandsTest, NotesAreTrimmedPerAccountAndReplaced) {
  EXPECT_EQ(call("upsert_performance_note", R"({"input":{"date":"2024-05-06","note":"  稳住 "}})"),
            (Reply{true, R"({"platformId":0,"date":"2024-05-06","note":"稳住","updatedAt":"2024-06-08 10:00:00"})"}));
  later(5);
  // An explicit null account is account 0, like a missing one, so this replaces the note above and
  // moves its time to 10:00:05.
  EXPECT_EQ(ok("upsert_performance_note", R"({"input":{"platformId":null,"date":"2024-05-06","note":"改"}})")["note"],
            "改");
  ASSERT_TRUE(call("upsert_performance_note", R"({"input":{"platformId":2,"date":"2024-05-07","note":"二"}})").ok);
  EXPECT_EQ(notes(), (std::vector<std::string>{"0|2024-05-06|改|2024-06-08 10:00:05", "2|2024-05-07|二|2024-06-08 10:00:05"}));
  EXPECT_EQ(dates("get_performance_notes", R"({"query":{"platformId":2}})"), std::vector<std::string>{"2024-05-07"});
  // The all-accounts view lists every account's notes, one date's accounts by id; without
  // the flag account 0 means the account-0 notes only, as before.
  ASSERT_TRUE(call("upsert_performance_note", R"({"input":{"platformId":3,"date":"2024-05-07","note":"三"}})").ok);
  ASSERT_TRUE(call("upsert_performance_note", R"({"input":{"platformId":0,"date":"2024-05-07","note":"全"}})").ok);
  std::vector<std::string> every;
  // allAccounts wins over the platformId sent beside it; with the filter applied, only account 2's
  // note would come back.
  for (const Json& n : ok("get_performance_notes", R"({"query":{"allAccounts":true,"platformId":2}})")) {
    every.push_back(fmt::format("{}|{}|{}", n["platformId"].get<std::int64_t>(), n["date"].get<std::string>(),
                                n["note"].get<std::string>()));
  }
  // Dates run downwards, but the accounts within one date run upwards.
  EXPECT_EQ(every, (std::vector<std::string>{"0|2024-05-07|全", "2|2024-05-07|二", "3|2024-05-07|三", "0|2024-05-06|改"}));
  EXPECT_EQ(dates("get_performance_notes", R"({"query":{"allAccounts":true,"startDate":"2024-05-07"}})").size(), 3u);
  EXPECT_EQ(dates("get_performance_notes", R"({"query":{"allAccounts":false}})"),
            (std::vector<std::string>{"2024-05-07", "2024-05-06"}));
  // Clears 05-07 for accounts 2 and 3, and the delete without an account clears it for account 0,
  // leaving just the 05-06 note.
  for (const char* platform : {"2", "3"}) {
    ASSERT_TRUE(call("delete_performance_note",
                     fmt::format(R"({{"input":{{"platformId":{},"date":"2024-05-07"}}}})", platform))
                    .ok);
  }
  ASSERT_TRUE(call("delete_performance_note", R"({"input":{"date":"2024-05-07"}})").ok);
  ASSERT_TRUE(call("upsert_performance_note", R"({"input":{"platformId":2,"date":"2024-05-07","note":"二"}})").ok);
  // Account 0 no longer has a note on 05-07, so this removes nothing and must not reach account
  // 2's note of that day.
  EXPECT_EQ(call("delete_performance_note", R"({"input":{"date":"2024-05-07"}})"), (Reply{true, "null"}));
  // 2024-5-7 passes as a calendar day but is matched as written, so the note stored under
  // 2024-05-07 stays.
  EXPECT_EQ(call("delete_performance_note", R"({"input":{"platformId":2,"date":"2024-5-7"}})"), (Reply{true, "null"}));
  // The notes of account 0 on 05-06 and account 2 on 05-07; had either delete above reached too
  // far, one would be left.
  EXPECT_EQ(notes().size(), 2u);
}

TEST_F(JournalCommandsTest, NoteDatesMustBeCalendarDaysAndBoundsSkipShortForms) {
  const std::string blank = command_error("INVALID_ARGUMENT", "参数错误", "参数错误: 备注不能为空");
  struct Case {
    const char* command;
    const char* args;
    std::string rejection;
  };
  // The second case is wrong twice, with an impossible day and a blank note, and gets the date
  // error: the date is checked first. Note dates are not trimmed, so a trailing blank is enough
  // for a refusal. One bad bound refuses the whole list even when the other is good.
  const Case cases[] = {
      {"upsert_performance_note", R"({"input":{"date":"2024-05-06","note":" \n "}})", blank},
      {"upsert_performance_note", R"({"input":{"date":"2024-02-30","note":" "}})", bad_date("2024-02-30")},
      {"upsert_performance_note", R"({"input":{"date":"2024/05/06","note":"x"}})", bad_date("2024/05/06")},
      {"upsert_performance_note", R"({"input":{"date":"2024-05-06 ","note":"x"}})", bad_date("2024-05-06 ")},
      {"upsert_performance_note", R"({"input":{"date":"","note":"x"}})", bad_date("")},
      {"delete_performance_note", R"({"input":{"date":"2024-13-01"}})", bad_date("2024-13-01")},
      {"get_performance_notes", R"({"query":{"startDate":"2024-05-01","endDate":"05-31"}})", bad_date("05-31")},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), (Reply{false, c.rejection})) << c.args;
  EXPECT_TRUE(notes().empty());

  // The short form is accepted and stored as written, not rewritten with zeros.
  for (const char* date : {"2024-5-6", "2024-05-01", "2024-05-31", "2024-06-01", "2024-02-29"}) {
    ASSERT_TRUE(call("upsert_performance_note", fmt::format(R"({{"input":{{"date":"{}","note":"x"}}}})", date)).ok);
  }
  // A journal's note stored by an older version under a date that is no calendar day is
  // listed only without bounds; a save under such a date is refused now.
  EXPECT_FALSE(save(R"({"date":"someday","contentMd":"x"})").ok);
  ASSERT_TRUE(exec(db(), "INSERT INTO performance_notes (platform_id, date, note, updated_at) "
                         "VALUES (0, 'someday', 'x', '2024-05-06 10:00:00')"));
  using V = std::vector<std::string>;
  // Without bounds the order is by text: s sorts after the digits, and 2024-5-6 after 2024-06-01.
  EXPECT_EQ(dates("get_performance_notes", "{}"),
            (V{"someday", "2024-5-6", "2024-06-01", "2024-05-31", "2024-05-01", "2024-02-29"}));
  EXPECT_EQ(dates("get_performance_notes", R"({"query":null})").size(), 6u);
  // 6 May lies between the bounds, yet the row stored as 2024-5-6 is left out, as is the one that
  // names no day.
  EXPECT_EQ(dates("get_performance_notes", R"({"query":{"startDate":"2024-05-01","endDate":"2024-05-31"}})"),
            (V{"2024-05-31", "2024-05-01"}));
  // A short-form bound is accepted but matches nothing. This is not a comparison of texts, under
  // which 2024-05-01 would sort below 2024-5-6 and be listed.
  EXPECT_EQ(dates("get_performance_notes", R"({"query":{"endDate":"2024-5-6"}})"), V{});
}

}  // namespace
}  // namespace vorlane
