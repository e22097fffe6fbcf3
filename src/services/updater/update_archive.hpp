// Unpacking an update package: a gzip-compressed tar of the program's files.
//
// Only regular files and folders are taken. A link of either kind, a device, a FIFO, an
// absolute name or a ".." step refuses the whole archive, so nothing it holds can point
// outside the folder it is unpacked into. Permission bits are kept apart from set-id and
// sticky bits and the write bits of group and others.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vorlane {

// The installer passes the package cap of the download (update_max_bytes) as the total.
struct ArchiveLimits {
  std::uint64_t max_total_bytes = 4ull << 30;
  std::uint64_t max_entries = 100'000;
};

// Reads the archive from the start of the open file into `dest` (an empty folder of
// ours). The error names the entry and what is wrong with it.
std::expected<void, std::string> unpack_tar_gz(int fd, const std::filesystem::path& dest, ArchiveLimits limits = {});

}  // namespace vorlane
