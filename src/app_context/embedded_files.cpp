/*
 * Finds front-end files in the table built into the program and unpacks them. A request address
 * goes through embedded_request_path to become a table path, find_embedded_file looks that up with
 * a single hash probe, and decompress_embedded_file produces the bytes to serve. The table is
 * constant, so lookups share no changing state.
 */
#include "app_context/embedded_files.hpp"

#include <brotli/decode.h>

#include "app_context/embedded_lookup.hpp"

namespace vorlane {

// Defined by the generated table (build folder, generated/app_context/).
namespace embedded_table {
extern const EmbeddedFile kFiles[];
extern const std::size_t kFileCount;
extern const std::int32_t kSlots[];
extern const std::size_t kSlotCount;  // a power of two
extern const std::uint64_t kSeed;
}  // namespace embedded_table

std::span<const EmbeddedFile> embedded_files() {
  return {embedded_table::kFiles, embedded_table::kFileCount};
}

const EmbeddedFile* find_embedded_file(std::string_view path) {
  if (embedded_table::kSlotCount == 0) return nullptr;
  // The mask replaces a modulo and works only for a power of two: with 256 slots it keeps the low
  // 8 bits.
  const auto slot = embedded_path_hash(path, embedded_table::kSeed) & (embedded_table::kSlotCount - 1);
  const std::int32_t index = embedded_table::kSlots[slot];
  if (index < 0) return nullptr;
  const EmbeddedFile& file = embedded_table::kFiles[index];
  // A path that is not in the table can still hash to an occupied slot, so the name decides.
  return file.path == path ? &file : nullptr;
}

std::expected<std::string, std::string> decompress_embedded_file(const EmbeddedFile& file) {
  std::string out(file.served_size, '\0');
  // Goes in as the room available and comes back as the bytes written: too much data fails in the
  // decoder, too little is caught by the size check below.
  std::size_t decoded = out.size();
  const auto result = BrotliDecoderDecompress(file.stored_size, file.stored, &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::unexpected("embedded file " + std::string(file.path) + " does not decompress");
  }
  if (decoded != file.served_size) {
    return std::unexpected("embedded file " + std::string(file.path) + " has the wrong size after decompression");
  }
  return out;
}

std::string embedded_request_path(std::string_view request_path) {
  const auto cut = request_path.find_first_of("?#");
  if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
  // Tested after the cut, so "?x" also means the page.
  if (request_path.empty() || request_path == "/") return "/index.html";
  std::string path;
  // Appended, not "/" + string: g++ 12 at -O3 misreads that as overlapping copies.
  if (request_path.front() != '/') path = "/";
  path += request_path;
  return path;
}

}  // namespace vorlane
