// The four events the back end pushes to every window, their payloads, and the
// emitters that long tasks call. Where an event goes is the EventSink's business: the
// shell broadcasts it to every web view, the headless runner prints it, tests record it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/record.hpp"
#include "db/types/db_decimal.hpp"

namespace vorlane {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Hands one event with its compact JSON payload to every window. The error is the
  // shell's text; the event is then lost.
  virtual std::expected<void, std::string> emit(std::string_view event, std::string payload) = 0;
};

// Drops every event (a test that does not look at them).
class NullEventSink final : public EventSink {
 public:
  std::expected<void, std::string> emit(std::string_view, std::string) override { return {}; }
};

inline constexpr std::string_view kTaskProgressEvent = "task_progress";
inline constexpr std::string_view kUpdateDownloadProgressEvent = "update_download_progress";
inline constexpr std::string_view kPriceUpdateEvent = "price_update";
inline constexpr std::string_view kSettlementSyncStatusEvent = "settlement_sync_status_changed";

struct TaskProgress {
  std::string task;
  std::uint8_t percent = 0;
  std::string message;
};
template <>
inline constexpr auto kRecord<TaskProgress> = record<TaskProgress>(
    "TaskProgress", field("task", &TaskProgress::task), field("percent", &TaskProgress::percent),
    field("message", &TaskProgress::message));

// The recalculation's form of a task_progress payload.
struct PhaseProgress {
  std::string task;
  std::string phase;
  std::int64_t current = 0;
  std::int64_t total = 0;
  std::int64_t progress = 0;
  std::string message;
};
template <>
inline constexpr auto kRecord<PhaseProgress> = record<PhaseProgress>(
    "PhaseProgress", field("task", &PhaseProgress::task), field("phase", &PhaseProgress::phase),
    field("current", &PhaseProgress::current), field("total", &PhaseProgress::total),
    field("progress", &PhaseProgress::progress), field("message", &PhaseProgress::message));

struct UpdateDownloadProgress {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  double percent = 0;  // written as null when not finite
  std::uint64_t speed_bytes_per_sec = 0;
  std::string file_path;
  std::string status;  // "downloading", "completed" or "error"
  std::optional<std::string> error_message;
};
template <>
inline constexpr auto kRecord<UpdateDownloadProgress> = record<UpdateDownloadProgress>(
    "UpdateDownloadProgress", field("downloaded", &UpdateDownloadProgress::downloaded),
    field("total", &UpdateDownloadProgress::total), field("percent", &UpdateDownloadProgress::percent),
    field("speedBytesPerSec", &UpdateDownloadProgress::speed_bytes_per_sec),
    field("filePath", &UpdateDownloadProgress::file_path), field("status", &UpdateDownloadProgress::status),
    field("errorMessage", &UpdateDownloadProgress::error_message));

struct PriceUpdateItem {
  std::int64_t security_id = 0;
  std::string code;
  Decimal current_price;
  Decimal prev_close;
};
template <>
inline constexpr auto kRecord<PriceUpdateItem> = record<PriceUpdateItem>(
    "PriceUpdateItem", field("securityId", &PriceUpdateItem::security_id), field("code", &PriceUpdateItem::code),
    field("currentPrice", &PriceUpdateItem::current_price), field("prevClose", &PriceUpdateItem::prev_close));

struct PriceUpdate {
  std::vector<PriceUpdateItem> items;
};
template <>
inline constexpr auto kRecord<PriceUpdate> = record<PriceUpdate>("PriceUpdate", field("items", &PriceUpdate::items));

// The close settlement as the front end sees it.
struct SettlementSyncStatus {
  enum class Status { Idle, Running, Failed };
  Status status = Status::Idle;
  std::optional<std::string> message;
  bool operator==(const SettlementSyncStatus&) const = default;
};

// {"status":"failed","message":"..."}; the message key only when there is a message.
std::string serialize_settlement_sync_status(const SettlementSyncStatus& status);

// Letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

// Checks the name and hands the payload to the sink; the error is the shell's text.
std::expected<void, std::string> emit_event(EventSink& sink, std::string_view event, std::string payload);

std::expected<void, std::string> broadcast_task_progress(EventSink& sink, TaskProgress progress);
Status emit_task_progress(EventSink& sink, std::string_view task, std::uint8_t percent, std::string_view message);

// Per cent of current over total, halves away from zero, not clamped; 0 when total <= 0.
std::int64_t recalc_progress_percent(std::int64_t current, std::int64_t total);
Status emit_recalc_progress(EventSink& sink, std::string_view phase, std::int64_t current, std::int64_t total,
                            std::string_view message);

std::expected<void, std::string> emit_update_download_progress(EventSink& sink, UpdateDownloadProgress progress);
std::expected<void, std::string> emit_price_update(EventSink& sink, const PriceUpdate& update);
std::expected<void, std::string> emit_settlement_sync_status(EventSink& sink, SettlementSyncStatus status);

}  // namespace vorlane
