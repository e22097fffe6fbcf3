// The pieces of the embedded file table that the build-time generator and the program
// must agree on: the content type of a path and the hash the table is laid out by.
// Header-only, so tools/embed_frontend_gen.cpp can use it without linking the core.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorlane {

// Scripts are ES modules, which the web view runs only when served as JavaScript.
constexpr std::string_view content_type_for_path(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/x-icon";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "ttf") return "font/ttf";
  if (ext == "wasm") return "application/wasm";
  if (ext == "txt") return "text/plain";
  return "application/octet-stream";
}

// FNV-1a over the path, started from a seed. The generator searches the seed that sends
// every path of the table to a slot of its own, so a lookup is one hash and one compare.
constexpr std::uint64_t embedded_path_hash(std::string_view path, std::uint64_t seed) {
  std::uint64_t h = 14695981039346656037ull ^ (seed * 0x9E3779B97F4A7C15ull);
  for (const char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h ^ (h >> 29);
}

}  // namespace vorlane
