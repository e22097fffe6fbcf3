// The published snapshot of the whole securities list: a gzip JSON array of
// OfficialSnapshotItem, fetched from a primary location or else from its mirror.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "services/security_sync/candidates.hpp"
#include "services/security_sync/sync_run.hpp"

namespace vorlane {

// The gzip stream inflated, refused once the output would pass `max_bytes` (a small
// body can inflate to gigabytes). The error is zlib's text or the cap's.
std::expected<std::string, std::string> inflate_gzip_capped(std::string_view gzip, std::size_t max_bytes);

// The first configured location (primary, mirror) that yields a parsed array. A transport
// failure or a status outside 2xx is remembered as the failure text; a body that is too
// large, does not inflate, is not UTF-8 or does not parse moves on without changing it.
// None usable: InvalidArgument "官网快照暂不可用: {}" with the last remembered text.
// Locations left empty are not tried; with none configured the text says so.
Result<std::vector<SecurityCandidate>> download_securities_snapshot(const SyncRun& run);

}  // namespace vorlane
