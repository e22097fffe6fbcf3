// Peak memory of reading a statement whose one cell is huge: 1 GiB of text in an ods
// paragraph, an ods run of blanks said to be 1 GiB long, 1 GiB in an xlsx inline string
// and in an xlsx shared string, a 100 MB csv header line and a 50 MB open quote; each
// beside the same file with a small cell. The files are written to a temporary folder
// when the benchmark first runs (the archives inflate to 1 GiB from a few MB) and
// removed at exit.
//
// peak_mb is the process's resident high-water mark over the parse, reset just before it
// (/proc/self/clear_refs), so each figure is that parse's own, not the largest before it.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_database.hpp"
#include "core/clock.hpp"
#include "services/import/statement_file.hpp"

namespace {

using namespace vorlane;

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// An archive entry made of a head, `fill` repeated `fill_bytes` times and a tail,
// produced as libzip reads it: the 1 GiB is never held.
struct Streamed {
  std::string head, tail;
  char fill = 'x';
  std::uint64_t fill_bytes = 0;
  std::uint64_t at = 0;

  std::uint64_t size() const { return head.size() + fill_bytes + tail.size(); }
  zip_int64_t read(char* out, std::uint64_t n) {
    std::uint64_t done = 0;
    while (done < n && at < size()) {
      if (at < head.size()) {
        const std::uint64_t k = std::min<std::uint64_t>(n - done, head.size() - at);
        std::memcpy(out + done, head.data() + at, k);
        done += k;
        at += k;
      } else if (at < head.size() + fill_bytes) {
        const std::uint64_t k = std::min<std::uint64_t>(n - done, head.size() + fill_bytes - at);
        std::memset(out + done, fill, k);
        done += k;
        at += k;
      } else {
        const std::uint64_t from = at - head.size() - fill_bytes;
        const std::uint64_t k = std::min<std::uint64_t>(n - done, tail.size() - from);
        std::memcpy(out + done, tail.data() + from, k);
        done += k;
        at += k;
      }
    }
    return static_cast<zip_int64_t>(done);
  }
};

zip_int64_t streamed_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<Streamed*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: s->at = 0; return 0;
    case ZIP_SOURCE_READ: return s->read(static_cast<char*>(data), len);
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = s->size();
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return 2 * sizeof(int);
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: return -1;
  }
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// An archive of small entries and one streamed entry; false on failure.
bool write_archive(const std::string& path, const Entries& small, const std::string& streamed_name,
                   Streamed streamed) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (z == nullptr) return false;
  for (const auto& [name, data] : small) {
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    if (zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      zip_discard(z);
      return false;
    }
  }
  zip_source_t* src = zip_source_function(z, streamed_callback, &streamed);
  const zip_int64_t index = zip_file_add(z, streamed_name.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_discard(z);
    return false;
  }
  zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
  return zip_close(z) == 0;
}

bool write_text(const std::string& path, const std::string& head, std::uint64_t bytes, const std::string& tail) {
  std::ofstream out(path, std::ios::binary);
  out << head;
  const std::string block(1 << 20, 'x');
  for (std::uint64_t left = bytes; left > 0;) {
    const std::uint64_t k = std::min<std::uint64_t>(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(k));
    left -= k;
  }
  out << tail;
  return static_cast<bool>(out);
}

const std::string kOdsNs =
    R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")";
const std::string kOdsHead = "<office:document-content " + kOdsNs +
                             "><office:body><office:spreadsheet><table:table><table:table-row>"
                             R"(<table:table-cell office:value-type="string"><text:p>日期</text:p></table:table-cell>)"
                             R"(<table:table-cell office:value-type="string"><text:p>代码</text:p></table:table-cell>)"
                             "</table:table-row><table:table-row>"
                             R"(<table:table-cell office:value-type="string"><text:p>)";
const std::string kOdsTail =
    "</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet></office:body>"
    "</office:document-content>";
const Entries kOdsParts = {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}};
const std::string kMainNs = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
const std::string kXlsxHeader = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>日期</t></is></c>)"
                                R"(<c r="B1" t="inlineStr"><is><t>代码</t></is></c></row>)";

Entries xlsx_parts(const std::string* sheet_rows) {
  Entries parts = {
      {"xl/workbook.xml",
       "<workbook " + kMainNs +
           R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
           R"(<sheet name="a" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Target="worksheets/sheet1.xml"/>)"
       R"(<Relationship Id="rId2" Target="sharedStrings.xml"/></Relationships>)"}};
  if (sheet_rows != nullptr) {
    parts.emplace_back("xl/worksheets/sheet1.xml",
                       "<worksheet " + kMainNs + "><sheetData>" + *sheet_rows + "</sheetData></worksheet>");
  }
  return parts;
}

// One file kind: writes the file at `path` with its cell `bytes` long.
struct Kind {
  const char* name;
  const char* ext;
  std::uint64_t huge_bytes;
  bool (*write)(const std::string& path, std::uint64_t bytes);
};

const Kind kKinds[] = {
    {"ods_text", ".ods", kGiB,
     [](const std::string& p, std::uint64_t n) { return write_archive(p, kOdsParts, "content.xml", {kOdsHead, kOdsTail, 'x', n}); }},
    {"ods_blanks", ".ods", kGiB,
     [](const std::string& p, std::uint64_t n) {
       return write_archive(p, kOdsParts, "content.xml",
                            {kOdsHead + "a<text:s text:c=\"" + std::to_string(n) + "\"/>" + kOdsTail, "", 'x', 0});
     }},
    {"xlsx_inline", ".xlsx", kGiB,
     [](const std::string& p, std::uint64_t n) {
       return write_archive(p, xlsx_parts(nullptr), "xl/worksheets/sheet1.xml",
                            {"<worksheet " + kMainNs + "><sheetData>" + kXlsxHeader +
                                 R"(<row r="2"><c r="A2" t="inlineStr"><is><t>)",
                             "</t></is></c></row></sheetData></worksheet>", 'x', n});
     }},
    {"xlsx_shared", ".xlsx", kGiB,
     [](const std::string& p, std::uint64_t n) {
       const std::string rows = kXlsxHeader + R"(<row r="2"><c r="A2" t="s"><v>0</v></c></row>)";
       return write_archive(p, xlsx_parts(&rows), "xl/sharedStrings.xml",
                            {"<sst " + kMainNs + "><si><t>", "</t></si></sst>", 'x', n});
     }},
    {"csv_header_line", ".csv", 100'000'000,
     [](const std::string& p, std::uint64_t n) { return write_text(p, "日期,代码,", n, "\n2024-01-15,600519\n"); }},
    {"csv_open_quote", ".csv", 50'000'000,
     [](const std::string& p, std::uint64_t n) { return write_text(p, "日期,代码\n\"", n, ""); }},
};

struct HugeFiles {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vorlane-huge-cells-" + std::to_string(::getpid()));
  std::string error;

  HugeFiles() {
    std::filesystem::create_directories(dir);
    for (const Kind& k : kKinds) {
      if (!k.write(path(k, true).string(), k.huge_bytes) || !k.write(path(k, false).string(), 64)) {
        error = std::string("could not write ") + k.name;
      }
    }
  }
  ~HugeFiles() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path path(const Kind& k, bool huge) const {
    return dir / (std::string(k.name) + (huge ? "" : "_small") + k.ext);
  }
};

HugeFiles& huge_files() {
  static HugeFiles files;
  return files;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The resident high-water mark, in MB.
double peak_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Range 0: the file kind (kKinds); range 1: 1 for the huge cell, 0 for a small one.
void BM_StatementWithHugeCell(benchmark::State& state) {
  static bench::BenchDatabase db([](sqlite::Connection&) -> Status { return {}; });
  const HugeFiles& files = huge_files();
  if (!files.error.empty() || !db.ok()) {
    state.SkipWithError(files.error.empty() ? "database setup failed" : files.error.c_str());
    return;
  }
  const Kind& kind = kKinds[state.range(0)];
  const auto path = files.path(kind, state.range(1) == 1);
  const FixedClock clock{std::chrono::sys_days(std::chrono::year{2026} / 12 / 19)};
  double peak = 0;
  std::string refusal;
  for (auto _ : state) {
    reset_peak();
    auto preview = parse_statement_file(path, db.pool(), clock);
    peak = std::max(peak, peak_mb());
    refusal = preview.has_value() ? "" : preview.error().debug_text();
    benchmark::DoNotOptimize(preview);
  }
  const bool refused = !refusal.empty();
  // The reason goes with the figure: a file refused before it is read (missing, or not
  // what it claims to be) would show a small peak that says nothing of the huge cell.
  state.SetLabel(path.filename().string() + (refused ? ": " + refusal : ""));
  state.counters["peak_mb"] = peak;
  state.counters["refused"] = refused ? 1 : 0;
}
BENCHMARK(BM_StatementWithHugeCell)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
