// Workbook archives: entries of a zip file inflated in chunks, with a cap on what one
// entry may inflate to, and XML entries streamed through expat so that no document is
// ever held whole.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct zip;

namespace vorlane {

class ZipArchive {
 public:
  static std::expected<ZipArchive, std::string> open(const std::filesystem::path& path);
  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  bool has(std::string_view name) const;
  // Feeds the inflated bytes of an entry to `sink` in chunks; the reader's text on a
  // missing entry, a damaged stream, past kMaxEntryBytes, or when `sink` returns false
  // with a text of its own in `stop_text`.
  std::expected<void, std::string> read(std::string_view name,
                                        const std::function<bool(std::string_view chunk)>& sink) const;
  // The whole entry (small ones: relationships, binary workbook parts).
  std::expected<std::string, std::string> read_all(std::string_view name) const;

 private:
  explicit ZipArchive(::zip* z) : zip_(z) {}
  ::zip* zip_ = nullptr;
};

// Element and attribute names without their namespace prefix.
std::string_view xml_local_name(const char* name);
// The value of the attribute with that local name, or none.
const char* xml_attribute(const char** attrs, std::string_view local);

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view name, const char** attrs) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view data) { (void)data; }
  // Set to end the parse early: with `failed` the parse fails with `failure`.
  bool stop = false;
  bool failed = false;
  std::string failure;
};

// Streams one XML entry through the handler.
std::expected<void, std::string> parse_xml_entry(const ZipArchive& zip, std::string_view name, XmlHandler& handler);

// The targets of an entry's relationships (xl/_rels/workbook.xml.rels): id to the
// entry's full name, resolved against `base_folder` ("xl/").
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> read_relationships(
    const ZipArchive& zip, std::string_view rels_name, std::string_view base_folder);

// The target of relationship `id`, or "".
std::string relationship_target(const std::vector<std::pair<std::string, std::string>>& rels, std::string_view id);

}  // namespace vorlane
