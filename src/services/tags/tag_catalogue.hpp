// The tag catalogue of the current user's securities.db: the 18 seeded system tags and
// the user's own. Categories are carried as text: they are trimmed and upper-cased here,
// and only the table's CHECK rule decides which texts are categories, so a refused
// category reaches the caller as the database's own words.
//
// Every failure is a PlainError (the caller rejects with the bare text); database
// failures carry the SQL layer's text (sql_error_text).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/record.hpp"
#include "db/pool.hpp"
#include "domain/models/tags_journal.hpp"
#include "services/tags/sql_error_text.hpp"

namespace vorlane {

inline constexpr std::string_view kDefaultTagColor = "#6366f1";

struct CreateTagInput {
  std::string name;
  std::string category;
  std::optional<std::string> color;  // absent or null: kDefaultTagColor
  std::optional<std::string> icon;
};

template <>
inline constexpr auto kRecord<CreateTagInput> =
    record<CreateTagInput>("CreateTagInput", field("name", &CreateTagInput::name),
                           field("category", &CreateTagInput::category), field("color", &CreateTagInput::color),
                           field("icon", &CreateTagInput::icon));

// Unlike creation, an edit names its colour.
struct UpdateTagInput {
  std::int64_t id = 0;
  std::string name;
  std::string category;
  std::string color;
  std::optional<std::string> icon;
};

template <>
inline constexpr auto kRecord<UpdateTagInput> =
    record<UpdateTagInput>("UpdateTagInput", field("id", &UpdateTagInput::id), field("name", &UpdateTagInput::name),
                           field("category", &UpdateTagInput::category), field("color", &UpdateTagInput::color),
                           field("icon", &UpdateTagInput::icon));

// Trimmed of Unicode white space and upper-cased by the Unicode simple case mapping,
// the same on every machine whatever its locale ("custom" -> "CUSTOM", "é" -> "É").
std::string normalize_tag_category(std::string_view category);

// Every tag with the number of transactions that carry it, filtered by the normalised
// category unless that is empty or "ALL" (absent: no filter). Ordered by category text,
// system tags first, then by usage (most used first), then by id.
PlainResult<std::vector<Tag>> list_tags(const DbPool& pool, const std::optional<std::string>& category);

// Inserts a user tag: the name trimmed ("标签名称不能为空" when nothing is left, before
// any SQL), the category normalised, colour and icon exactly as sent. A name already in
// use: "已存在同名标签「{trimmed name}」". Replies the row as inserted, usage 0.
PlainResult<Tag> create_tag(const DbPool& pool, const Clock& clock, const CreateTagInput& input);

// Rewrites name, category, colour and icon of one tag (system tags too; is_system and
// created_at never change). The same name rules as creation; an id that names no tag:
// "标签不存在", nothing changed.
PlainStatus update_tag(const DbPool& pool, const UpdateTagInput& input);

// Removes a user tag and its links in one transaction. A system tag: "系统预置标签不可删除",
// nothing removed. An id that names no tag succeeds and changes nothing.
PlainStatus delete_tag(const DbPool& pool, std::int64_t tag_id);

}  // namespace vorlane
