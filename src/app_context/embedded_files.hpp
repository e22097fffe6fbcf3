// The front-end files compiled into the program. The build runs the front end's own
// build, compresses every file of its output with Brotli and generates the table that
// this header looks into; the shell serves the files under the app's own URI scheme.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vorlane {

struct EmbeddedFile {
  std::string_view path;          // "/index.html", "/assets/index.js", ...
  std::string_view content_type;  // see content_type_for_path
  const unsigned char* stored = nullptr;
  std::size_t stored_size = 0;    // Brotli bytes
  std::size_t served_size = 0;    // bytes after decompression
  // 'sha256-<base64>' of a script's bytes, for a content security policy; empty for
  // other files.
  std::string_view script_hash;
};

// Every embedded file, sorted by path.
std::span<const EmbeddedFile> embedded_files();

// The file stored under exactly this path (leading "/", no query, no decoding), or
// nullptr.
const EmbeddedFile* find_embedded_file(std::string_view path);

// The served bytes; the error says why the stored bytes did not decompress to
// served_size bytes.
std::expected<std::string, std::string> decompress_embedded_file(const EmbeddedFile& file);

// The table path a request path of the app scheme maps to: "" and "/" mean the page,
// a query or fragment is dropped.
std::string embedded_request_path(std::string_view request_path);

}  // namespace vorlane
