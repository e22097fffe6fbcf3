/*
 * Checks how a query's optional date bounds turn into days: a readable text becomes its
 * zero-padded day, and a refused one comes back inside the date error exactly as it was typed.
 */
#include "services/analysis_dates.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(AnalysisDates, BoundsReadAsStrptimeAndFilterByTheirPaddedDay) {
  struct Case {
    const char* text;
    const char* padded;  // null: refused
  };
  const Case cases[] = {
      {"2024-03-06", "2024-03-06"},
      {"2024-3-6", "2024-03-06"},
      {"2024-02-29", "2024-02-29"},
      {"0999-1-1", "0999-01-01"},
      {"2023-02-29", nullptr},
      {"2024-13-01", nullptr},
      {"2024-01-01 09:30:00", nullptr},
      {" 2024-01-01", nullptr},
      {"2024-01-01 ", nullptr},
      {"", nullptr},
      {"24-01-01", nullptr},
      {"2024-001-01", nullptr},
      {"2024/01/01", nullptr},
      {"2024-01-0", nullptr},
  };
  for (const auto& c : cases) {
    auto bounds = checked_query_days(AnalysisQuery{std::nullopt, c.text, std::nullopt});
    // A null padded day means refusal, and the error must quote the text untrimmed, so "
    // 2024-01-01" keeps its leading blank.
    if (c.padded == nullptr) {
      ASSERT_FALSE(bounds) << c.text;
      EXPECT_EQ(bounds.error(), AppError::date_parse(c.text));
    } else {
      ASSERT_TRUE(bounds) << c.text;
      EXPECT_EQ(bounds->start_day, c.padded);
    }
  }
}

TEST(AnalysisDates, StartIsCheckedBeforeEndAndNoOrderIsRequired) {
  EXPECT_TRUE(validate_query_dates(std::nullopt));
  EXPECT_TRUE(validate_query_dates(AnalysisQuery{}));
  EXPECT_EQ(validate_query_dates(AnalysisQuery{1, "bad", "worse"}).error(), AppError::date_parse("bad"));
  EXPECT_EQ(validate_query_dates(AnalysisQuery{1, "2024-01-01", "worse"}).error(),
            AppError::date_parse("worse"));
  // The start lies after the end and both are still accepted; the end is padded from 2024-1-1, and
  // the platform id passes through untouched.
  auto reversed = checked_query_days(AnalysisQuery{7, "2024-12-31", "2024-1-1"});
  ASSERT_TRUE(reversed);
  EXPECT_EQ(reversed->platform_id, 7);
  EXPECT_EQ(reversed->end_day, "2024-01-01");
}

}  // namespace
}  // namespace vorlane
