#include "db/open_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace vorlane {

namespace {

std::string stamp_of(const std::filesystem::path& file) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return "-";
  return fmt::format("{}:{}:{}:{}.{:09}", static_cast<unsigned long long>(st.st_dev),
                     static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                     static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
}

std::uint32_t big_endian(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

constexpr std::size_t kHeaderBytes = 100;

}  // namespace

std::filesystem::path closed_record_path(const std::filesystem::path& db) {
  return db.parent_path() / fmt::format(".{}.closed", db.filename().string());
}

std::string database_file_state(const std::filesystem::path& db) {
  // An empty -wal holds no page: it stands as no -wal at all. A reader that opens the file
  // while it has none (another program's read-only look included) leaves one behind, and
  // that read is no change; a writer's pages reach the -wal, or the file itself, and
  // change its stamp.
  const std::string wal = db.string() + "-wal";
  std::error_code ec;
  const bool empty_wal = std::filesystem::file_size(wal, ec) == 0 && !ec;
  return fmt::format("db {} wal {}\n", stamp_of(db), empty_wal ? std::string("-") : stamp_of(wal));
}

std::optional<std::string> database_header_damage(const std::filesystem::path& db) {
  const int fd = ::open(db.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;  // missing: SQLite creates it, or its open names the failure
  struct stat st{};
  std::array<unsigned char, kHeaderBytes> h{};
  const bool stated = ::fstat(fd, &st) == 0;
  const ssize_t got = stated && st.st_size > 0 ? ::pread(fd, h.data(), h.size(), 0) : 0;
  ::close(fd);
  if (!stated || st.st_size == 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // What SQLite itself refuses at open (no header, a bad page size or format) is left
  // to it: such a file is no database at all, and its open names it.
  if (got != static_cast<ssize_t>(h.size()) || std::memcmp(h.data(), "SQLite format 3", 16) != 0) return std::nullopt;
  const std::uint32_t raw_page_size = big_endian(&h[16], 2);
  const std::uint64_t page_size = raw_page_size == 1 ? 65536 : raw_page_size;
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) return std::nullopt;

  for (std::size_t i = 72; i < 92; ++i) {
    if (h[i] != 0) return std::string("reserved header bytes overwritten");
  }
  const std::uint32_t schema_format = big_endian(&h[44], 4);
  const std::uint32_t encoding = big_endian(&h[56], 4);
  if (schema_format > 4 || encoding > 3) return fmt::format("schema format {}, text encoding {}", schema_format, encoding);
  if (size % page_size != 0) return fmt::format("{} bytes is no whole number of {}-byte pages", size, page_size);

  // With a -wal beside it, pages of the database may still live only there, and the
  // header may count pages a checkpoint has not written yet.
  std::error_code ec;
  if (std::filesystem::file_size(db.string() + "-wal", ec) > 0 && !ec) return std::nullopt;
  const std::uint32_t counted = big_endian(&h[28], 4);
  const bool count_valid = counted != 0 && big_endian(&h[24], 4) == big_endian(&h[92], 4);
  const std::uint64_t pages = size / page_size;
  if (count_valid && counted > pages) return fmt::format("{} of {} pages present", pages, counted);
  const std::uint64_t known = count_valid ? counted : pages;
  if (big_endian(&h[32], 4) > known || big_endian(&h[36], 4) > known) return std::string("free-page list out of range");
  return std::nullopt;
}

}  // namespace vorlane
