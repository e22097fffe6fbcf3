/*
 * Turns progress, price and settlement state into JSON and pushes it through an EventSink under a
 * fixed event name. Emitters build or receive a payload, serialize it and end in emit_event, which
 * checks the name before the sink sees anything. Nothing is kept between calls. Two emitters
 * return Status and wrap the error text in an AppError; the others pass the text on unchanged.
 */
#include "services/mod/events.hpp"

#include <cmath>
#include <limits>

namespace vorlane {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // Plain ASCII ranges keep the result independent of the locale; a space, a dot or a byte of a
  // multi-byte character is refused.
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<void, std::string> emit_event(EventSink& sink, std::string_view event, std::string payload) {
  if (!is_valid_event_name(event)) {
    return std::unexpected("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  return sink.emit(event, std::move(payload));
}

std::string serialize_settlement_sync_status(const SettlementSyncStatus& status) {
  JsonOut out;
  out.begin_object();
  out.key("status");
  // With no default branch, a new enumerator needs its own case, or the key above is left without
  // a value.
  switch (status.status) {
    case SettlementSyncStatus::Status::Idle:
      out.string("idle");
      break;
    case SettlementSyncStatus::Status::Running:
      out.string("running");
      break;
    case SettlementSyncStatus::Status::Failed:
      out.string("failed");
      break;
  }
  // A message that is present but empty is still written, as an empty string.
  if (status.message) {
    out.key("message");
    out.string(*status.message);
  }
  out.end_object();
  return out.take();
}

std::expected<void, std::string> broadcast_task_progress(EventSink& sink, TaskProgress progress) {
  return emit_event(sink, kTaskProgressEvent, to_json_text(progress));
}

Status emit_task_progress(EventSink& sink, std::string_view task, std::uint8_t percent, std::string_view message) {
  // The percent goes out as given; it is not limited to 100.
  auto sent = broadcast_task_progress(sink, TaskProgress{std::string(task), percent, std::string(message)});
  if (!sent) return fail(AppError::invalid_argument(sent.error()));
  return {};
}

std::int64_t recalc_progress_percent(std::int64_t current, std::int64_t total) {
  if (total <= 0) return 0;
  const double pct = std::round(static_cast<double>(current) / static_cast<double>(total) * 100.0);
  // Casting a double outside the int64 range is undefined, so such results saturate. The literal
  // rounds up to 2^63 as a double, hence >= and not >. Ordinary cases: 1 of 8 is 12.5 and gives
  // 13, 3 of 2 gives 150.
  if (pct >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (pct <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(pct);
}

Status emit_recalc_progress(EventSink& sink, std::string_view phase, std::int64_t current, std::int64_t total,
                            std::string_view message) {
  // Positional initialization: current and total share a type, so swapping them would still
  // compile.
  PhaseProgress payload{"analysis_recalculate", std::string(phase), current, total,
                        recalc_progress_percent(current, total), std::string(message)};
  auto sent = emit_event(sink, kTaskProgressEvent, to_json_text(payload));
  if (!sent) return fail(AppError::invalid_argument(sent.error()));
  return {};
}

std::expected<void, std::string> emit_update_download_progress(EventSink& sink, UpdateDownloadProgress progress) {
  return emit_event(sink, kUpdateDownloadProgressEvent, to_json_text(progress));
}

std::expected<void, std::string> emit_price_update(EventSink& sink, const PriceUpdate& update) {
  return emit_event(sink, kPriceUpdateEvent, to_json_text(update));
}

std::expected<void, std::string> emit_settlement_sync_status(EventSink& sink, SettlementSyncStatus status) {
  return emit_event(sink, kSettlementSyncStatusEvent, serialize_settlement_sync_status(status));
}

}  // namespace vorlane
