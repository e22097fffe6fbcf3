/*
 * Opens a zip file read-only and hands its entries on in chunks, either gathered into a string or
 * pushed through expat to a handler. On the XML path the archive reader calls a sink, which cuts
 * each chunk into smaller pieces for the parser, whose callbacks forward elements and text to the
 * handler. The handler's stop flag travels back as a false return, and the reader reports that as
 * an error with an empty text, so the parse function can tell it from a real read failure.
 * Relationship entries take this path too.
 */
#include "services/import/zip_xml.hpp"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "services/import/statement_sheet.hpp"
#include "services/import/statement_text.hpp"

namespace vorlane {

std::expected<ZipArchive, std::string> ZipArchive::open(const std::filesystem::path& path) {
  int code = 0;
  ::zip* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (z == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text belongs to the error object, so it is copied before zip_error_fini releases it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  return ZipArchive(z);
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept : zip_(other.zip_) { other.zip_ = nullptr; }
ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    if (zip_ != nullptr) zip_discard(zip_);
    zip_ = other.zip_;
    other.zip_ = nullptr;
  }
  return *this;
}
ZipArchive::~ZipArchive() {
  if (zip_ != nullptr) zip_discard(zip_);
}

bool ZipArchive::has(std::string_view name) const {
  // The view need not end in a null byte, which libzip requires, hence the copy.
  return zip_name_locate(zip_, std::string(name).c_str(), 0) >= 0;
}

std::expected<void, std::string> ZipArchive::read(std::string_view name,
                                                  const std::function<bool(std::string_view)>& sink) const {
  const std::string entry(name);
  zip_file_t* file = zip_fopen(zip_, entry.c_str(), 0);
  if (file == nullptr) return std::unexpected(import_text::concat({"missing or unreadable entry ", entry, ": ", zip_strerror(zip_)}));
  std::vector<char> buf(1 << 16);
  std::uint64_t total = 0;
  std::expected<void, std::string> outcome;
  while (true) {
    const zip_int64_t n = zip_fread(file, buf.data(), buf.size());
    if (n < 0) {
      outcome = std::unexpected(import_text::concat({"damaged entry ", entry, ": ", zip_file_strerror(file)}));
      break;
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Counts the bytes really inflated, not the size the archive declares, and checks before the
    // sink sees the chunk that crosses the limit.
    if (total > kMaxEntryBytes) {
      outcome = std::unexpected(import_text::concat({"entry ", entry, " inflates past 256 MiB"}));
      break;
    }
    if (!sink(std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
      // An empty text marks a stop asked for by the sink; parse_xml_entry relies on it.
      outcome = std::unexpected(std::string());
      break;
    }
  }
  zip_fclose(file);
  return outcome;
}

std::expected<std::string, std::string> ZipArchive::read_all(std::string_view name) const {
  std::string all;
  auto done = read(name, [&](std::string_view chunk) {
    all.append(chunk);
    return true;
  });
  if (!done) return std::unexpected(done.error());
  return all;
}

std::string_view xml_local_name(const char* name) {
  std::string_view n(name);
  const auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Expat passes names and values alternately, ended by a null, hence the step of two. The first
// match wins, and the pointer returned is expat's own, valid only during the callback.
const char* xml_attribute(const char** attrs, std::string_view local) {
  for (std::size_t i = 0; attrs[i] != nullptr; i += 2) {
    if (xml_local_name(attrs[i]) == local) return attrs[i + 1];
  }
  return nullptr;
}

namespace {

// The handler with where the parser stood at its last event: expat holds a start tag
// whole (a cell's attributes included) before it reports it, so the bytes fed since the
// last event bound what it holds.
struct ParseState {
  XmlHandler* handler;
  XML_Parser parser;
  XML_Index last_event = 0;
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* state = static_cast<ParseState*>(data);
  state->last_event = XML_GetCurrentByteIndex(state->parser);
  state->handler->start(xml_local_name(name), attrs);
}
void XMLCALL on_end(void* data, const XML_Char* name) {
  auto* state = static_cast<ParseState*>(data);
  state->last_event = XML_GetCurrentByteIndex(state->parser);
  state->handler->end(xml_local_name(name));
}
void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto* state = static_cast<ParseState*>(data);
  state->last_event = XML_GetCurrentByteIndex(state->parser);
  state->handler->text(std::string_view(s, static_cast<std::size_t>(len)));
}

// The most bytes fed to expat without an event: far past a cell's start tag, and a
// bound on what one tag may cost.
constexpr std::uint64_t kMaxXmlTokenBytes = 2 * kMaxCellBytes + 64 * 1024;
// Entries are fed in pieces this long, so the bound above is checked often.
constexpr std::size_t kFeedBytes = 16 * 1024;

}  // namespace

std::expected<void, std::string> parse_xml_entry(const ZipArchive& zip, std::string_view name, XmlHandler& handler) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return std::unexpected(std::string("out of memory"));
  ParseState state{&handler, parser};
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  std::string xml_error;
  std::uint64_t fed = 0;
  auto feed_piece = [&](std::string_view piece, bool last) {
    if (XML_Parse(parser, piece.data(), static_cast<int>(piece.size()), last ? 1 : 0) == XML_STATUS_ERROR) {
      // After stop is set, expat still calls the handler up to the end of the piece, so a syntax
      // error in those unwanted bytes is not reported.
      if (handler.stop) return false;
      xml_error = import_text::concat({"malformed XML in ", name, ": ", XML_ErrorString(XML_GetErrorCode(parser)),
                                       " at line ", std::to_string(XML_GetCurrentLineNumber(parser))});
      return false;
    }
    fed += piece.size();
    // Both numbers count from the start of the entry, so the difference is what has gone in since
    // the last event began. Comments and processing instructions have no callback here and count
    // towards it too. Expat gives -1 when it has no position; the clamp keeps that from becoming a
    // huge unsigned value.
    if (!handler.stop && fed - static_cast<std::uint64_t>(std::max<XML_Index>(state.last_event, 0)) > kMaxXmlTokenBytes) {
      handler.failed = true;
      handler.failure = cell_too_long_text();
      handler.stop = true;
    }
    return !handler.stop;
  };
  auto feed = [&](std::string_view chunk, bool last) {
    // The loop below would skip an empty chunk, and with it the closing call that lets expat
    // notice an unfinished document.
    if (chunk.empty()) return feed_piece(chunk, last);
    for (std::size_t at = 0; at < chunk.size(); at += kFeedBytes) {
      const std::string_view piece = chunk.substr(at, kFeedBytes);
      if (!feed_piece(piece, last && at + kFeedBytes >= chunk.size())) return false;
    }
    return true;
  };
  auto read = zip.read(name, [&](std::string_view chunk) {
    if (!feed(chunk, false)) return false;
    // Expat has no hook to stop from a callback without XML_StopParser; a handler that
    // is done asks for the rest to be skipped.
    return !handler.stop;
  });
  bool ok = true;
  std::string failure;
  if (!read) {
    if (!read.error().empty()) {
      ok = false;
      failure = read.error();
    }
  } else if (!handler.stop) {
    // Reached only when the entry was read to its end. An entry of no bytes fails here, since
    // expat finds no root element.
    if (!feed(std::string_view(), true)) ok = false;
  }
  XML_ParserFree(parser);
  // The handler's own failure takes precedence, then malformed XML, then a read error.
  if (handler.failed) return std::unexpected(handler.failure);
  if (!xml_error.empty()) return std::unexpected(xml_error);
  if (!ok) return std::unexpected(failure);
  return {};
}

namespace {

class RelationshipsHandler : public XmlHandler {
 public:
  explicit RelationshipsHandler(std::string_view base) : base_(base) {}
  void start(std::string_view name, const char** attrs) override {
    if (name != "Relationship") return;
    const char* id = xml_attribute(attrs, "Id");
    const char* target = xml_attribute(attrs, "Target");
    if (id == nullptr || target == nullptr) return;
    std::string t(target);
    // A leading slash means the path starts at the archive root, where entry names carry no slash,
    // so the base is not added.
    if (t.starts_with("/")) {
      t.erase(0, 1);
    } else {
      std::string full(base_);
      full += t;
      t = std::move(full);
    }
    // "xl/worksheets/../x" forms are rare; resolve one level of "..".
    for (auto pos = t.find("/../"); pos != std::string::npos; pos = t.find("/../")) {
      const auto prev = t.rfind('/', pos == 0 ? 0 : pos - 1);
      // Drops the dots and the folder before them, from after the previous slash or from the
      // start. In "xl/worksheets/../tables/t.xml" pos is 13 and prev is 2, so 14 characters go
      // from index 3 and "xl/tables/t.xml" stays. The loop repeats until no such part is left.
      t.erase(prev == std::string::npos ? 0 : prev + 1, pos + 4 - (prev == std::string::npos ? 0 : prev + 1));
    }
    targets.emplace_back(id, std::move(t));
  }
  void end(std::string_view) override {}
  std::vector<std::pair<std::string, std::string>> targets;

 private:
  std::string base_;
};

}  // namespace

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> read_relationships(
    const ZipArchive& zip, std::string_view rels_name, std::string_view base_folder) {
  RelationshipsHandler handler(base_folder);
  // A missing entry gives an empty list, not an error.
  if (!zip.has(rels_name)) return handler.targets;
  auto parsed = parse_xml_entry(zip, rels_name, handler);
  if (!parsed) return std::unexpected(parsed.error());
  return std::move(handler.targets);
}

// A linear search in document order, so the first of two equal ids wins.
std::string relationship_target(const std::vector<std::pair<std::string, std::string>>& rels, std::string_view id) {
  for (const auto& [rid, target] : rels) {
    if (rid == id) return target;
  }
  return {};
}

}  // namespace vorlane
