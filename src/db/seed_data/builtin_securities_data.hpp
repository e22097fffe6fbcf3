// The embedded bytes of the built-in securities list, defined in a source generated at
// build time (tools/seed_securities_gen.cpp); read them through builtin_securities.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlane::seed_data_detail {

extern const std::uint8_t kBuiltinSecuritiesGzip[];
extern const std::size_t kBuiltinSecuritiesGzipSize;

}  // namespace vorlane::seed_data_detail
