/*
 * Cleans and combines the security lists gathered from several sources. Codes are classified by
 * market and type, raw cells and names are normalized, and missing fields are tallied for a
 * summary text. The list functions differ in which duplicate survives: appending keeps the
 * candidate already there, while the two merging functions keep the last one, so the order in
 * which sources are added decides the result.
 */
#include "services/security_sync/candidates.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

#include "db/unicode_text.hpp"

namespace vorlane {

namespace {

// Builds the result by appending rather than replacing in place: one pass, and no
// overlapping copy for the optimiser to warn about.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // The search resumes after each match in the source text, so inserted text is never scanned
  // again. The searched text must not be empty, or the position would never advance.
  for (std::size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size()) {
    out.append(text, start, at - start);
    out.append(to);
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

// Only the text is folded to lower case, so the prefix must be passed in lower case.
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// One candidate per key: a later candidate's content replaces the earlier one's in the
// earlier one's place.
template <class KeyFn>
void keep_last_per_key(std::vector<SecurityCandidate>& list, KeyFn key_of) {
  std::unordered_map<std::string, std::size_t> at;
  std::vector<SecurityCandidate> kept;
  kept.reserve(list.size());
  for (auto& c : list) {
    // The index offered is the slot a new key is about to fill, and a known key returns its
    // earlier slot. Keys A, B, A therefore give two entries: the second A in slot 0 and B in slot
    // 1.
    auto [it, fresh] = at.try_emplace(key_of(c), kept.size());
    if (fresh) {
      kept.push_back(std::move(c));
    } else {
      kept[it->second] = std::move(c);
    }
  }
  list = std::move(kept);
}

}  // namespace

std::string_view market_code_text(Market market) { return enum_db_text(market); }

Market market_from_code_prefix(std::string_view symbol) {
  if (symbol.size() < 2) return Market::Other;
  if (starts_with_ascii_ci(symbol, "sh")) return Market::SH;
  if (starts_with_ascii_ci(symbol, "sz")) return Market::SZ;
  if (starts_with_ascii_ci(symbol, "bj")) return Market::BJ;
  return Market::Other;
}

bool is_six_digit_code(std::string_view code) {
  return code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_etf_code(std::string_view code, Market market) {
  if (!is_six_digit_code(code)) return false;
  const std::string_view head = code.substr(0, 2);
  switch (market) {
    case Market::SZ:
      return head == "15" || head == "16";
    case Market::SH:
      return head == "51" || head == "52" || head == "56" || head == "58";
    default:
      return true;
  }
}

CodeClass classify_code_by_range(std::string_view code) {
  // Codes starting with 1 or 5 have no case in the switch below, so fund codes such as 159915 (SZ)
  // and 510300 (SH) are recognized only here.
  for (const Market market : {Market::SZ, Market::SH}) {
    if (is_six_digit_code(code) && is_etf_code(code, market)) return {market, SecurityType::Fund};
  }
  // This range needs its own test because the switch has no case for a leading 2.
  if (is_six_digit_code(code) && code.starts_with("200")) return {Market::SZ, SecurityType::Stock};
  if (code.empty()) return {};
  switch (code.front()) {
    case '0':
    case '3': return {Market::SZ, SecurityType::Stock};
    case '6':
    case '9': return {Market::SH, SecurityType::Stock};
    case '4':
    case '8': return {Market::BJ, SecurityType::Stock};
    default: return {};
  }
}

// Tags are removed before entities are decoded, so an escaped angle bracket stays in the text
// instead of being taken for a tag. An opening bracket that is never closed drops the rest of the
// cell.
std::string unescape_report_cell(std::string_view cell) {
  std::string out;
  out.reserve(cell.size());
  bool in_tag = false;
  for (char c : cell) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out.push_back(c);
    }
  }
  replace_all(out, "&nbsp;", " ");
  replace_all(out, "&amp;", "&");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  return out;
}

std::optional<std::string> normalize_security_name(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string joined;
  bool pending_blank = false;
  std::size_t pos = 0;
  while (pos < text->size()) {
    const char32_t cp = next_utf8_char(*text, pos);
    if (cp == 0x00A0 || cp == '\t' || cp == '\r' || cp == '\n' || is_unicode_white_space(cp)) {
      // A blank is only remembered here and written when another character follows. Runs thus
      // shrink to one space, and leading and trailing blanks vanish.
      pending_blank = !joined.empty();
      continue;
    }
    if (pending_blank) joined.push_back(' ');
    pending_blank = false;
    append_utf8_char(joined, cp);
  }
  if (joined.empty() || joined == "-") return std::nullopt;
  // A single capital letter set apart by a blank is removed as a marker, so "N ABC" becomes "ABC";
  // "ABC" itself stays whole. The test can rely on one plain space because blanks were collapsed
  // above.
  if (joined.size() >= 2 && joined[0] >= 'A' && joined[0] <= 'Z' && joined[1] == ' ') {
    std::string rest = joined.substr(2);
    if (rest.empty()) return std::nullopt;
    return rest;
  }
  return joined;
}

// Drops blanks, hyphens and underscores and lower-cases ASCII letters, so "Wan-Ke_A" and "wan kea"
// both become "wankea". Nothing left means no value.
std::optional<std::string> normalize_pinyin_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string out;
  std::size_t pos = 0;
  while (pos < text->size()) {
    const char32_t cp = next_utf8_char(*text, pos);
    if (is_unicode_white_space(cp) || cp == '-' || cp == '_') continue;
    if (cp >= 'A' && cp <= 'Z') {
      out.push_back(static_cast<char>(cp - 'A' + 'a'));
    } else {
      append_utf8_char(out, cp);
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> first_text_field(const Json& value, std::span<const std::string_view> keys) {
  if (!value.is_object() || value.empty()) return std::nullopt;
  for (std::string_view key : keys) {
    const auto it = value.find(std::string(key));
    if (it == value.end() || !it->is_string()) continue;
    // A field that normalizes to nothing, such as "-", does not end the search; the next key gets
    // its turn.
    if (auto text = normalize_security_name(it->get_ref<const std::string&>())) return text;
  }
  return std::nullopt;
}

// Adds to the caller's tally, so counts build up over many rows, and returns whether this row
// lacked something. Null and blank text count as missing, while 0 and false count as filled. A row
// that is no object, or an empty one, is charged with every key.
bool count_missing_fields(const Json& row, std::span<const std::string_view> keys, MissingFieldTally& tally) {
  bool any = false;
  const bool usable = row.is_object() && !row.empty();
  for (std::string_view key : keys) {
    bool filled = false;
    if (usable) {
      const auto it = row.find(std::string(key));
      if (it != row.end() && !it->is_null()) {
        filled = !it->is_string() || !trim_unicode_white_space(it->get_ref<const std::string&>()).empty();
      }
    }
    if (!filled) {
      ++tally[std::string(key)];
      any = true;
    }
  }
  return any;
}

std::string format_missing_fields(const MissingFieldTally& tally) {
  std::vector<std::string> entries;
  for (const auto& [key, count] : tally) entries.push_back(key + "x" + std::to_string(count));
  // Sorting makes the text independent of the tally's own order, giving for example "codex2,
  // namex10".
  std::sort(entries.begin(), entries.end());
  std::string joined;
  for (const auto& e : entries) {
    if (!joined.empty()) joined += ", ";
    joined += e;
  }
  return joined;
}

void append_unique_candidates(std::vector<SecurityCandidate>& target, std::vector<SecurityCandidate> batch) {
  // Identity is code and market together, so the same code in two markets is kept twice. The set
  // also grows with the batch, which removes duplicates inside it.
  std::set<std::pair<std::string, Market>> seen;
  for (const auto& c : target) seen.emplace(c.code, c.market);
  for (auto& c : batch) {
    if (seen.emplace(c.code, c.market).second) target.push_back(std::move(c));
  }
}

void merge_security_sources(std::vector<SecurityCandidate>& list) {
  // Here the code alone is the key, so entries that differ only in market collapse into the last
  // one. Codes are unique afterwards, which makes the sorted order unambiguous.
  keep_last_per_key(list, [](const SecurityCandidate& c) { return c.code; });
  std::sort(list.begin(), list.end(),
            [](const SecurityCandidate& a, const SecurityCandidate& b) { return a.code < b.code; });
}

void keep_last_per_trimmed_code(std::vector<SecurityCandidate>& list) {
  // Trimming applies to the comparison only: the surviving candidate keeps its code as written,
  // and the list is not sorted.
  keep_last_per_key(list, [](const SecurityCandidate& c) { return std::string(trim_unicode_white_space(c.code)); });
}

}  // namespace vorlane
