// Screenshots of the trade journal: image files in the folder "journal_images" of the
// current user's data folder, referred to from journal texts as "journal_images/<name>".
//
// Saving accepts only PNG, JPEG, GIF, WebP and BMP bytes of at most 32 MiB and writes
// them atomically: a temporary file in the folder, synced, renamed over the name. A
// symbolic link under the name is replaced, never written through; a generated name
// never replaces an existing file.
//
// Serving (open_journal_image) maps the page's asset://localhost/journal_images/<name>
// to an open file only when the name is a plain file name and the file, links followed,
// is a regular image file inside the user's real journal_images folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/clock.hpp"
#include "core/record.hpp"
#include "services/system/data_dir.hpp"
#include "services/tags/sql_error_text.hpp"

namespace vorlane {

inline constexpr std::string_view kJournalImagesFolder = "journal_images";
inline constexpr std::size_t kMaxJournalImageBytes = 32u * 1024 * 1024;
// The address form under which the page asks for a journal image.
inline constexpr std::string_view kJournalImageUriPrefix = "asset://localhost/journal_images/";

struct SaveJournalImageInput {
  std::optional<std::string> file_name;  // absent or null: a generated name
  std::string base64_data;               // Base64, optionally behind a data-URL head
};

template <>
inline constexpr auto kRecord<SaveJournalImageInput> =
    record<SaveJournalImageInput>("SaveJournalImageInput", field("fileName", &SaveJournalImageInput::file_name),
                                  field("base64Data", &SaveJournalImageInput::base64_data));

struct SavedJournalImage {
  std::string relative_path;  // "journal_images/<name>"
  std::string file_name;
  std::string full_path;
  std::string markdown_snippet;  // "![复盘截图](journal_images/<name>)"
};

template <>
inline constexpr auto kRecord<SavedJournalImage> = record<SavedJournalImage>(
    "SavedJournalImage", field("relativePath", &SavedJournalImage::relative_path),
    field("fileName", &SavedJournalImage::file_name), field("fullPath", &SavedJournalImage::full_path),
    field("markdownSnippet", &SavedJournalImage::markdown_snippet));

// A name that stays inside the folder: not empty, not "." or "..", without "/", "\",
// ":" and control characters (C0, DEL, C1).
bool is_plain_image_name(std::string_view name);

// "journal_%Y%m%d_%H%M%S_<milliseconds>.png" of the clock's instant in the machine's own
// time zone (not UTC+8), the fraction of the second cut to three digits.
std::string generated_image_name(const Clock& clock);

// Rejections, in the order of the checks: the user folder's AppError text;
// "创建日记图片目录失败: {}"; "图片过大（上限 32 MB）" (by the payload's length, before
// decoding); "Base64解码失败: {}"; "图片格式不受支持（仅支持 PNG、JPEG、GIF、WebP、BMP）";
// "写入日记图片失败: {}". A given name is cut to what follows its last "/", "\" or ":";
// when that is empty, "." or "..", or the name holds a control character, the generated
// name is used.
PlainResult<SavedJournalImage> save_journal_image(const KnownFolders& folders,
                                                  std::optional<std::string_view> user_id, const Clock& clock,
                                                  const SaveJournalImageInput& input);

// An open journal image, ready to be streamed; the descriptor closes with it.
class JournalImageFile {
 public:
  JournalImageFile(int fd, std::uint64_t size, std::string_view content_type)
      : fd_(fd), size_(size), content_type_(content_type) {}
  JournalImageFile(JournalImageFile&& other) noexcept;
  JournalImageFile& operator=(JournalImageFile&& other) noexcept;
  JournalImageFile(const JournalImageFile&) = delete;
  JournalImageFile& operator=(const JournalImageFile&) = delete;
  ~JournalImageFile();

  int fd() const { return fd_; }
  // Hands the descriptor over; the caller closes it.
  int release() { return std::exchange(fd_, -1); }
  std::uint64_t size() const { return size_; }
  std::string_view content_type() const { return content_type_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string_view content_type_;
};

// The image the page asks for with `uri`, or none (the shell answers 404). The name is
// the rest of the URI after kJournalImageUriPrefix, percent-decoded once; a query or
// fragment, another host or folder, a name that is not plain, a folder, a file outside
// the user's journal_images (through a link or otherwise) and a file that is no image
// all give none. Nothing is created or written.
std::optional<JournalImageFile> open_journal_image(const KnownFolders& folders,
                                                   std::optional<std::string_view> user_id, std::string_view uri);

}  // namespace vorlane
