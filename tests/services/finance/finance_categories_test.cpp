/*
 * Checks the finance category commands: creating, listing, updating, choosing a default and
 * deleting. Most tests send JSON through the app's command layer and compare whole replies, then
 * look at the table directly to see what was stored. They build on 23 seeded categories, so new
 * rows start at id 24, and several expected ids and positions depend on that. The last two tests
 * call the service functions from many threads at once to check that reading and writing happen as
 * one step.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "services/finance/categories.hpp"
#include "services/finance/finance_test_support.hpp"

namespace vorlane {
namespace {

using testing::invalid_argument;
using testing::refused_reply;
using testing::query_i64;
using testing::query_rows;

class FinanceCategoriesTest : public testing::FinanceAppTest {
 protected:
  // Takes raw JSON text and splices it in unparsed, so a test can send escapes, oversized numbers
  // or missing keys exactly as written.
  Reply create(const std::string& input_json) {
    return call("create_finance_category", "{\"input\":" + input_json + "}");
  }
  Reply update(const std::string& input_json) {
    return call("update_finance_category", "{\"input\":" + input_json + "}");
  }
  Reply set_default(std::int64_t id) {
    return call("set_default_finance_category", "{\"id\":" + std::to_string(id) + "}");
  }
  // Each row comes back as its columns joined by a bar, such as "2|EXPENSE".
  std::vector<std::string> defaults() {
    return query_rows(fin(), "SELECT id, type FROM finance_categories WHERE is_default = 1 ORDER BY id");
  }
  // Selects every column, so comparing two snapshots shows a change to any field, not only to
  // those in the replies.
  std::vector<std::string> table_rows() {
    return query_rows(fin(), "SELECT * FROM finance_categories ORDER BY id");
  }
};

TEST_F(FinanceCategoriesTest, TypeTextsAreTrimmedAndFullyUpperCased) {
  struct Case {
    const char* type;
    const char* stored;  // nullptr: refused
  };
  const Case cases[] = {
      {" income ", "INCOME"},
      {"\xE3\x80\x80"
       "Expense\t",
       "EXPENSE"},                  // ideographic space and a tab around it
      {"\xC4\xB1ncome", "INCOME"},  // dotless ı
      {"tran\xC5\xBF"
       "fer",
       "TRANSFER"},  // long ſ
      {"INCOMES", nullptr},
      {"收入", nullptr},
      {"", nullptr},
      {" \xE3\x80\x80 ", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Json input{{"name", "X"}, {"categoryType", c.type}};
    Reply r = create(input.dump());
    if (c.stored == nullptr) {
      EXPECT_EQ(r, (Reply{false, invalid_argument("不支持的理财类型")}));
    } else {
      ASSERT_TRUE(r.ok) << r.json;
      EXPECT_EQ(Json::parse(r.json)["categoryType"], c.stored);
    }
  }
  // The four accepted cases added one row each to the 23 seeded ones; the refused cases added
  // none.
  EXPECT_EQ(*query_i64(fin(), "SELECT COUNT(*) FROM finance_categories"), 23 + 4);
}

TEST_F(FinanceCategoriesTest, CreationTrimsTheNameKeepsTheIconAndPlacesItAtTheEndOfItsType) {
  sql("UPDATE finance_categories SET is_active = 0 WHERE id IN (9, 10)");  // inactive ones still count
  // The seeded EXPENSE positions run from 0 to 9, so the new row gets 10. Passing over the two
  // inactive rows would give a lower, already used position. The name loses its ordinary and
  // ideographic spaces, while the icon keeps its own.
  EXPECT_EQ(create(R"({"name":"  房租\u3000","categoryType":"expense","icon":" 🏠 "})"),
            (Reply{true, R"({"id":24,"parentId":null,"name":"房租","categoryType":"EXPENSE","sortOrder":10,)"
                         R"("icon":" 🏠 ","isActive":true,"isDefault":false})"}));
  EXPECT_EQ(
      create(
          R"({"name":"负位","categoryType":"EXPENSE","sortOrder":-5,"isActive":false,"parentId":1,"icon":""})"),
      (Reply{true, R"({"id":25,"parentId":1,"name":"负位","categoryType":"EXPENSE","sortOrder":-5,)"
                   R"("icon":"","isActive":false,"isDefault":false})"}));
  // An empty type starts at 0.
  sql("DELETE FROM finance_categories WHERE type = 'TRANSFER'");
  // With all rows of the type gone there is no position to follow, and the first new row takes 0.
  EXPECT_EQ(Json::parse(create(R"({"name":"转","categoryType":"TRANSFER"})").json)["sortOrder"], 0);
  // Names may repeat.
  EXPECT_TRUE(create(R"({"name":"房租","categoryType":"EXPENSE"})").ok);
}

TEST_F(FinanceCategoriesTest, RefusedCreationsStoreNothing) {
  // Taken before any refused call and compared at the end, so one stray write in any case fails
  // the test.
  const auto before = table_rows();
  struct Case {
    const char* input;
    std::string reply;
  };
  // The unknown parent passes the input checks and comes back as the general database error, not
  // as a text about the field.
  const Case cases[] = {
      {R"({"name":" \u3000 ","categoryType":"EXPENSE"})", invalid_argument("分类名称不能为空")},
      {R"({"name":"","categoryType":"bad"})", invalid_argument("分类名称不能为空")},  // the name comes first
      {R"({"name":"孤儿","categoryType":"EXPENSE","parentId":999})", testing::kDbErrorReply},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(create(c.input), (Reply{false, c.reply}));
  }
  // These fail while the arguments are being read, before the category rules run: a fraction, a
  // string for a boolean, a number one past the largest signed 64-bit integer, and a missing name.
  // The reply is then a plain JSON string instead of an object with a code, hence the leading
  // quote in the prefix.
  for (const char* input : {R"({"name":"X","categoryType":"EXPENSE","sortOrder":1.5})",
                            R"({"name":"X","categoryType":"EXPENSE","isActive":"true"})",
                            R"({"name":"X","categoryType":"EXPENSE","sortOrder":9223372036854775808})",
                            R"({"categoryType":"EXPENSE"})"}) {
    SCOPED_TRACE(input);
    Reply r = create(input);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json.rfind("\"invalid args `input` for command `create_finance_category`: ", 0), 0u)
        << r.json;
  }
  EXPECT_EQ(table_rows(), before);
}

TEST_F(FinanceCategoriesTest, TheListInterleavesTheTypesByPosition) {
  Json list = ok("get_finance_categories", "{}");
  ASSERT_EQ(list.size(), 23u);
  std::vector<std::int64_t> first_ids;
  for (std::size_t i = 0; i < 7; ++i) first_ids.push_back(list[i]["id"]);
  // Position sorts before type: the three rows at position 0 come first (1, 11, 19), then those at
  // position 1 (2, 12, 20), and so on.
  EXPECT_EQ(first_ids, (std::vector<std::int64_t>{1, 11, 19, 2, 12, 20, 3}));
  const std::string raw = call("get_finance_categories", "{}").json;
  // Compares the raw text up to the first closing brace, because parsing it would lose the order
  // of the keys. This works as long as a category holds no nested object.
  EXPECT_EQ(raw.substr(0, raw.find('}') + 1),
            R"([{"id":1,"parentId":null,"name":"餐饮美食","categoryType":"EXPENSE","sortOrder":0,)"
            R"("icon":null,"isActive":true,"isDefault":false})");
}

TEST_F(FinanceCategoriesTest, UpdatesMergeTheGivenKeysAndCheckBeforeWriting) {
  // With no key but the id, an update changes nothing and returns the stored row, which shows the
  // starting state.
  const std::string original = update(R"({"id":2})").json;
  EXPECT_EQ(original, R"({"id":2,"parentId":null,"name":"交通出行","categoryType":"EXPENSE","sortOrder":1,)"
                      R"("icon":null,"isActive":true,"isDefault":false})");
  // A self-parent is accepted; null then keeps it; the delete sees a child.
  EXPECT_EQ(Json::parse(update(R"({"id":2,"parentId":2,"icon":" i "})").json)["parentId"], 2);
  // A null parent counts as "not given", so an update cannot clear a parent this way. The icon set
  // by the previous update also survives, since this one does not mention it.
  Json kept = Json::parse(update(R"({"id":2,"parentId":null,"name":" 出行 "})").json);
  EXPECT_EQ(kept["parentId"], 2);
  EXPECT_EQ(kept["name"], "出行");
  EXPECT_EQ(kept["icon"], " i ");
  EXPECT_EQ(call("delete_finance_category", R"({"id":2})"),
            (Reply{false, refused_reply("该分类下仍有子分类，无法删除")}));

  const auto before = table_rows();
  struct Case {
    const char* input;
    std::string reply;
  };
  // The cases fix the order of the checks: the id must exist before the name is looked at, and the
  // name is checked before the type. The third also asks for a valid change of isActive, which
  // must not be stored when the type is refused.
  const Case cases[] = {
      {R"({"id":999,"name":""})", testing::not_found_reply("分类 999")},
      {R"({"id":3,"name":"\u3000","categoryType":"bad"})", invalid_argument("分类名称不能为空")},
      {R"({"id":3,"categoryType":"INCOMES","isActive":false})", invalid_argument("不支持的理财类型")},
      {R"({"id":3,"parentId":999})", testing::kDbErrorReply},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(update(c.input), (Reply{false, c.reply}));
  }
  EXPECT_EQ(table_rows(), before);
}

TEST_F(FinanceCategoriesTest, OneDefaultPerTypeFollowsSetDefaultAndTypeChanges) {
  EXPECT_EQ(set_default(999), (Reply{false, testing::not_found_reply("分类 999")}));
  EXPECT_TRUE(set_default(1).ok);
  EXPECT_TRUE(set_default(2).ok);
  EXPECT_EQ(Json::parse(set_default(2).json)["isDefault"], true);  // again: the same state
  EXPECT_TRUE(set_default(11).ok);
  // Setting 2 took the flag from 1 because both are EXPENSE; 11 is INCOME and keeps its own.
  EXPECT_EQ(defaults(), (std::vector<std::string>{"2|EXPENSE", "11|INCOME"}));

  const std::string deactivate_default = invalid_argument("默认分类不能直接停用，请先设置其他默认分类");
  EXPECT_EQ(update(R"({"id":2,"isActive":false})"), (Reply{false, deactivate_default}));
  // Only switching the default off is refused. Sending isActive as true passes and leaves the
  // default flag alone.
  EXPECT_EQ(Json::parse(update(R"({"id":2,"isActive":true})").json)["isDefault"], true);
  EXPECT_TRUE(update(R"({"id":3,"isActive":false})").ok);
  EXPECT_EQ(set_default(3), (Reply{false, invalid_argument("停用分类不能设为默认")}));

  // The EXPENSE default turned INCOME takes over that type; EXPENSE is left without one.
  Json moved = Json::parse(update(R"({"id":2,"categoryType":" Income "})").json);
  EXPECT_EQ(moved["categoryType"], "INCOME");
  EXPECT_EQ(moved["isDefault"], true);
  // Category 11 was the INCOME default until the move and has lost the flag, so each type still
  // has at most one.
  EXPECT_EQ(defaults(), (std::vector<std::string>{"2|INCOME"}));

  // The default may be deleted; the type then has none.
  EXPECT_EQ(call("delete_finance_category", R"({"id":2})"), (Reply{true, "null"}));
  EXPECT_EQ(defaults(), std::vector<std::string>{});
}

TEST_F(FinanceCategoriesTest, DeletionReportsChildrenBeforeRecordsAndIgnoresUnknownIds) {
  // Category 1 now has both a child and a record, so its refusal shows which reason is reported
  // first. Category 5 has only a record.
  sql("UPDATE finance_categories SET parent_id = 1 WHERE id = 4");
  record("EXPENSE", "5", "2024-01-01 00:00:00", "1");
  record("EXPENSE", "5", "2024-01-01 00:00:00", "5");
  EXPECT_EQ(call("delete_finance_category", R"({"id":1})"),
            (Reply{false, refused_reply("该分类下仍有子分类，无法删除")}));
  EXPECT_EQ(call("delete_finance_category", R"({"id":5})"),
            (Reply{false, refused_reply("该分类已被流水使用，无法删除")}));
  EXPECT_EQ(call("delete_finance_category", R"({"id":999})"), (Reply{true, "null"}));
  EXPECT_EQ(call("delete_finance_category", R"({"id":4})"), (Reply{true, "null"}));
  // Of the four deletions only that of category 4 removed a row: 23 - 1 = 22.
  EXPECT_EQ(*query_i64(fin(), "SELECT COUNT(*) FROM finance_categories"), 22);
}

// Each update reads the default flag and writes it back; without one transaction around
// the read and the write, an update that read before the set-default committed would
// clear the new default again.
TEST_F(FinanceCategoriesTest, ParallelUpdatesAroundASetDefaultKeepItTheOnlyDefault) {
  // Starts with another default, so the set-default below has a flag to move from 1 to 2 while the
  // updates run.
  ASSERT_TRUE(apply_default_category(fin(), 1));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 50; ++i) {
    // Started halfway, so that updates of the same category are launched both before and after it.
    if (i == 25) {
      threads.emplace_back([&] {
        if (!apply_default_category(fin(), 2)) ++failures;
      });
    }
    // The loop counter is captured by value because it changes while the threads run. Everything
    // else is shared by reference, which holds since all threads are joined before the test ends.
    threads.emplace_back([&, i] {
      UpdateFinanceCategoryInput input;
      input.id = 2;
      input.name = "出行" + std::to_string(i);
      if (!update_finance_category(fin(), input)) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Whatever order the threads ran in, category 2 must end as the default and category 1 must not.
  EXPECT_EQ(defaults(), (std::vector<std::string>{"2|EXPENSE"}));
}

TEST_F(FinanceCategoriesTest, ParallelCreationsInOneTypeGetDistinctPositions) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    // Each creation derives its position from the rows already there. Two threads reading the same
    // state before either wrote would store the same position.
    threads.emplace_back([&, i] {
      CreateFinanceCategoryInput input;
      input.name = "并发" + std::to_string(i);
      input.category_type = "EXPENSE";
      EXPECT_TRUE(create_finance_category(fin(), input));
    });
  }
  for (auto& t : threads) t.join();
  // The filter on id leaves out the seeded rows. Twenty distinct positions between 10 and 29 mean
  // that none is repeated and none is skipped.
  EXPECT_EQ(query_rows(fin(),
                       "SELECT COUNT(DISTINCT sort_order), MIN(sort_order), MAX(sort_order) "
                       "FROM finance_categories WHERE id > 23"),
            std::vector<std::string>{"20|10|29"});
}

}  // namespace
}  // namespace vorlane
