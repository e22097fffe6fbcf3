/*
 * Wraps a compiled-in byte array in a read-only span, without copying or decompressing it.
 */
#include "db/seed_data/builtin_securities.hpp"

#include "db/seed_data/builtin_securities_data.hpp"

namespace vorlane {

// The length comes from a separate constant, which must change together with the array.
std::span<const std::uint8_t> builtin_securities_gzip_json() {
  return {seed_data_detail::kBuiltinSecuritiesGzip, seed_data_detail::kBuiltinSecuritiesGzipSize};
}

}  // namespace vorlane
