// The binary workbook reader (xlsb), by hand over libzip: the records of the published
// BIFF12 layout, each a type and a size as 7-bit varints followed by its payload. The
// sheet and the shared strings are read record by record as they inflate.
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "core/utf8.hpp"
#include "services/import/statement_sheet.hpp"
#include "services/import/statement_text.hpp"
#include "services/import/zip_xml.hpp"

namespace vorlane {

using Stage = ReaderFailure::Stage;

namespace {

namespace rec {
constexpr unsigned kRowHdr = 0, kCellBlank = 1, kCellRk = 2, kCellError = 3, kCellBool = 4, kCellReal = 5,
                   kCellSt = 6, kCellIsst = 7, kFmlaString = 8, kFmlaNum = 9, kFmlaBool = 10, kFmlaError = 11,
                   kSstItem = 19, kFmt = 44, kXf = 47, kWbProp = 153, kBundleSh = 156, kBeginCellXfs = 617,
                   kEndCellXfs = 618;
}

// A record parser over bytes that arrive in chunks: complete records go to `on_record`,
// a partial one waits for the next chunk.
class RecordStream {
 public:
  // Appends the chunk to the bytes left over and hands on each complete record in order. The view
  // given to `on_record` points into pending_ and is valid only during the call. False means
  // reading must stop, either because the record is oversized or because the callback refused; the
  // handled records are then still in pending_, so the stream must not be fed again.
  template <class Fn>
  bool feed(std::string_view chunk, Fn&& on_record) {
    pending_.append(chunk);
    std::size_t pos = 0;
    while (true) {
      // The header is read through a copy of the position. If the header or payload is incomplete,
      // `pos` still marks the record's start and the next chunk parses it again from there.
      std::size_t p = pos;
      unsigned type = 0;
      std::uint32_t size = 0;
      if (!varint(p, 2, type) || !varint(p, 4, size)) break;
      // No record a statement's parts hold comes near this: a longer one is a damaged
      // file, refused before it is gathered.
      if (size > kMaxRecordBytes) {
        oversized_ = true;
        return false;
      }
      if (pending_.size() - p < size) break;
      if (!on_record(type, std::string_view(pending_).substr(p, size))) return false;
      pos = p + size;
    }
    pending_.erase(0, pos);
    return true;
  }
  // True when the bytes fed so far ended exactly at a record boundary.
  bool clean() const { return pending_.empty(); }
  // The reader's text when a read stopped: an oversized record, or the archive's text.
  std::string failure(const std::string& archive_text) const {
    return oversized_ ? cell_too_long_text() : archive_text;
  }

 private:
  // Adds seven bits per byte, lowest first, until a byte without the high bit: 9C 01 gives 28 +
  // 128 = 156. The last permitted byte ends the number whatever its high bit says. False means
  // that the bytes ran out, not that they are malformed.
  template <class Int>
  bool varint(std::size_t& p, int max_bytes, Int& out) {
    out = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (p >= pending_.size()) return false;
      const auto b = static_cast<unsigned char>(pending_[p++]);
      out |= static_cast<Int>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) return true;
    }
    return true;
  }
  // 4 * 32768 + 1024 = 132096 bytes, which leaves room for a text of kMaxCellBytes in a wider
  // encoding plus the record's other fields.
  static constexpr std::uint32_t kMaxRecordBytes = 4 * kMaxCellBytes + 1024;
  std::string pending_;
  bool oversized_ = false;
};

// Little-endian reads inside one record; a short record reads as absent.
class Payload {
 public:
  explicit Payload(std::string_view data) : d_(data) {}
  std::optional<std::uint32_t> u32() {
    // A read that does not fit leaves the position where it was, as in the other fixed-size reads.
    if (pos_ + 4 > d_.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(d_[pos_ + static_cast<std::size_t>(i)]);
    pos_ += 4;
    return v;
  }
  std::optional<std::uint16_t> u16() {
    if (pos_ + 2 > d_.size()) return std::nullopt;
    const auto v = static_cast<std::uint16_t>(static_cast<unsigned char>(d_[pos_]) |
                                              (static_cast<unsigned char>(d_[pos_ + 1]) << 8));
    pos_ += 2;
    return v;
  }
  std::optional<std::uint8_t> u8() {
    if (pos_ + 1 > d_.size()) return std::nullopt;
    return static_cast<std::uint8_t>(d_[pos_++]);
  }
  std::optional<double> f64() {
    if (pos_ + 8 > d_.size()) return std::nullopt;
    double v = 0;
    // memcpy avoids an unaligned access. Unlike u32, it takes the bytes in the machine's own order
    // and so relies on a little-endian host.
    std::memcpy(&v, d_.data() + pos_, 8);
    pos_ += 8;
    return v;
  }
  // XLWideString: a count of UTF-16 code units, then the units.
  std::optional<std::string> wide_string() {
    auto count = u32();
    // Dividing the remaining bytes by two avoids the overflow that doubling a huge count could
    // cause. The check also guarantees that each u16() in the loop has a value, so it can be
    // dereferenced untested.
    if (!count || *count > (d_.size() - pos_) / 2) return std::nullopt;
    std::string out;
    for (std::uint32_t i = 0; i < *count; ++i) {
      char32_t unit = *u16();
      // A high surrogate joins the next unit only if that is a low one: D83D DE00 gives 0x10000 +
      // 0xF400 + 0x200 = U+1F600. The second unit is peeked at first, so one that does not match
      // is still read on its own, and a lone surrogate becomes the replacement character.
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < *count) {
        const char32_t low = static_cast<unsigned char>(d_[pos_]) | (static_cast<unsigned char>(d_[pos_ + 1]) << 8);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          pos_ += 2;
          ++i;
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
      }
      if (unit >= 0xD800 && unit <= 0xDFFF) unit = utf8::kReplacement;
      utf8::append(out, unit);
    }
    return out;
  }

 private:
  std::string_view d_;
  std::size_t pos_ = 0;
};

// Unpacks a number held in 32 bits. Bit 1 marks a signed 30-bit integer, otherwise the upper 30
// bits are the top of a double whose other bits are zero; bit 0 asks for a division by 100. For
// example 49383 is 12345 * 4 + 3, which gives 12345 / 100 = 123.45.
double rk_number(std::uint32_t rk) {
  double v = 0;
  if (rk & 0x2) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, 8);
  }
  return (rk & 0x1) ? v / 100 : v;
}

}  // namespace

// Reads the workbook part, the relationships, the styles and the shared strings before the sheet,
// because cells refer to formats and strings by index. Only the first sheet listed is read.
SheetResult read_xlsb_statement(const std::filesystem::path& path) {
  auto zip = ZipArchive::open(path);
  if (!zip) return reader_failure(Stage::Open, zip.error());
  if (!zip->has("xl/workbook.bin")) return reader_failure(Stage::Open, "not a binary workbook");

  // The workbook part: sheets in order, the date system.
  std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
  bool date1904 = false;
  {
    RecordStream stream;
    auto read = zip->read("xl/workbook.bin", [&](std::string_view chunk) {
      return stream.feed(chunk, [&](unsigned type, std::string_view data) {
        Payload p(data);
        if (type == rec::kWbProp) {
          if (auto flags = p.u32()) date1904 = (*flags & 1) != 0;
        } else if (type == rec::kBundleSh) {
          // Two 32-bit fields come before the strings and are skipped; the relationship id is
          // stored ahead of the name.
          p.u32();
          p.u32();
          auto rel = p.wide_string();
          auto name = p.wide_string();
          sheets.emplace_back(name.value_or(""), rel.value_or(""));
        }
        return true;
      });
    });
    if (!read) return reader_failure(Stage::Open, stream.failure(read.error()));
  }
  if (sheets.empty()) return reader_failure(Stage::NoSheet, "no sheet");
  auto rels = read_relationships(*zip, "xl/_rels/workbook.bin.rels", "xl/");
  if (!rels) return reader_failure(Stage::Open, rels.error());
  std::string sheet_entry = relationship_target(*rels, sheets.front().second);
  // Without a usable relationship the customary name of the first sheet's part is tried.
  if (sheet_entry.empty()) sheet_entry = "xl/worksheets/sheet1.bin";

  // Number formats of the cell formats.
  std::vector<std::optional<DateCellKind>> xf_dates;
  if (zip->has("xl/styles.bin")) {
    std::map<int, std::string> custom;
    std::vector<int> xf_formats;
    bool in_cell_xfs = false;
    RecordStream stream;
    auto read = zip->read("xl/styles.bin", [&](std::string_view chunk) {
      return stream.feed(chunk, [&](unsigned type, std::string_view data) {
        Payload p(data);
        if (type == rec::kFmt) {
          auto id = p.u16();
          auto code = p.wide_string();
          if (id && code) custom[*id] = *code;
        } else if (type == rec::kBeginCellXfs) {
          in_cell_xfs = true;
        } else if (type == rec::kEndCellXfs) {
          in_cell_xfs = false;
        } else if (type == rec::kXf && in_cell_xfs) {
          p.u16();
          // The second 16-bit field is the number format's id. A short record still adds an entry,
          // 0, so that later indexes stay right.
          xf_formats.push_back(p.u16().value_or(0));
        }
        return true;
      });
    });
    if (!read) return reader_failure(Stage::Read, stream.failure(read.error()));
    // Resolved after the whole part has been read, so a custom code is found wherever its record
    // stood.
    for (int id : xf_formats) {
      auto c = custom.find(id);
      xf_dates.push_back(number_format_date_kind(id, c == custom.end() ? "" : c->second));
    }
  }

  std::vector<std::string> strings;
  std::uint64_t strings_bytes = 0;
  bool strings_refused = false;
  std::string strings_entry = "xl/sharedStrings.bin";
  for (const auto& [rid, target] : *rels) {
    if (target.ends_with("sharedStrings.bin")) strings_entry = target;
  }
  if (zip->has(strings_entry)) {
    RecordStream stream;
    auto read = zip->read(strings_entry, [&](std::string_view chunk) {
      return stream.feed(chunk, [&](unsigned type, std::string_view data) {
        if (type != rec::kSstItem) return true;
        Payload p(data);
        p.u8();  // rich-text and phonetic flags: only the plain text is wanted
        // An unreadable item is held as an empty string instead of being skipped, because cells
        // name strings by position.
        strings.push_back(p.wide_string().value_or(""));
        strings_bytes += strings.back().size();
        if (strings_bytes > kMaxSheetTextBytes) {
          strings_refused = true;
          return false;
        }
        return true;
      });
    });
    // Tested before `read`, so that the size limit is reported and not the general text of a
    // stopped read.
    if (strings_refused) return reader_failure(Stage::Read, sheet_text_too_large_text());
    if (!read) return reader_failure(Stage::Read, stream.failure(read.error()));
  }

  SheetCollector collector;
  std::uint32_t row = 0;
  std::optional<std::string> refused;
  RecordStream stream;
  auto read = zip->read(sheet_entry, [&](std::string_view chunk) {
    return stream.feed(chunk, [&](unsigned type, std::string_view data) {
      Payload p(data);
      if (type == rec::kRowHdr) {
        // Cell records carry only a column, so the row of the latest header applies to all cells
        // up to the next one.
        row = p.u32().value_or(row);
        return true;
      }
      // The cell records are numbered without a gap from kCellBlank (1) to kFmlaError (11), so a
      // range test picks them out.
      if (type < rec::kCellBlank || type > rec::kFmlaError) return true;
      auto column = p.u32();
      auto style_flags = p.u32();
      if (!column || !style_flags) return true;
      // The low 24 bits are the index into the cell formats; the upper eight hold flags.
      const std::size_t style = *style_flags & 0xFFFFFF;
      auto number_text = [&](double v) {
        // A style past the known formats, as with every cell when the workbook has no styles part,
        // falls through to a plain number.
        if (style < xf_dates.size() && xf_dates[style]) return serial_date_text(v, *xf_dates[style], date1904);
        return number_cell_text(v);
      };
      std::string text;
      switch (type) {
        case rec::kCellRk:
          if (auto v = p.u32()) text = number_text(rk_number(*v));
          break;
        case rec::kCellReal:
        case rec::kFmlaNum:
          if (auto v = p.f64()) text = number_text(*v);
          break;
        case rec::kCellSt:
        case rec::kFmlaString:
          if (auto v = p.wide_string()) text = std::string(import_text::trim(*v));
          break;
        case rec::kCellIsst:
          if (auto v = p.u32()) {
            // An item past the strings the file holds: the sheet is damaged.
            if (*v >= strings.size()) {
              refused = std::string(kDamagedWorkbookText) + "（共享字符串编号超出文件所含的字符串）";
              return false;
            }
            text = std::string(import_text::trim(strings[*v]));
          }
          break;
        case rec::kCellBool:
        case rec::kFmlaBool:
          if (auto v = p.u8()) text = *v ? "true" : "false";
          break;
        default: break;  // blank and error cells carry no value
      }
      if (text.empty()) return true;
      if (!collector.add(row, *column, std::move(text))) {
        refused = collector.error();
        return false;
      }
      return true;
    });
  });
  // A reason noted in the callback goes first, because the stopped read would otherwise hide it
  // behind its own text.
  if (refused) return reader_failure(Stage::Read, *refused);
  if (!read) return reader_failure(Stage::Read, stream.failure(read.error()));
  // Leftover bytes mean that the part ended inside a record, so the rows gathered may be
  // incomplete and are not returned.
  if (!stream.clean()) return reader_failure(Stage::Read, import_text::concat({"truncated record at the end of ", sheet_entry}));
  return collector.finish();
}

}  // namespace vorlane
