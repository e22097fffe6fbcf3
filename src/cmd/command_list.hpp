// The program's command names and their payload argument keys, in declared order.
// The dispatcher recognises exactly these names; a body registered under a name must
// take exactly these keys (checked by a test).
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace vorlane {

// One row of the command table. It has to remain an aggregate, since the table below fills it with
// plain braces, and its members have to be usable in constant expressions, since the table is
// constexpr. The number of keys is not stored: it follows from the first empty slot, so a row
// cannot state a count that disagrees with its keys.
struct CommandSpec {
  // A view that owns nothing. The rows point it at string literals, which last as long as the
  // program; a view of a temporary string would dangle.
  std::string_view name;
  // Filled from the front, with the slots left over becoming empty views. Five is the most a row
  // can hold, and restore_webdav_backup uses all of them (endpoint, username, password, fileName,
  // encryptionPassword). A sixth key does not compile until this size is raised. The spelling
  // counts, capitals included: these are the keys as they stand in the payload.
  std::array<std::string_view, 5> keys_storage;

  // Counts the slots before the first empty one. upload_webdav_backup fills four, so the loop
  // stops at slot 4 and gives 4; get_platforms has none and gives 0. An empty string between two
  // keys would hide those after it, so a row must have no gaps.
  constexpr std::size_t key_count() const {
    // The bound is tested before the slot is read. With all five slots filled, n reaches 5 and the
    // loop ends there without touching keys_storage[5].
    std::size_t n = 0;
    while (n < keys_storage.size() && !keys_storage[n].empty()) ++n;
    return n;
  }
  // Only the used slots, without the empty ones: for get_t_statistics_detail a span of two,
  // "cycleId" and "query". The span points into this object, so it stays good for rows of the
  // table but must not be kept from a temporary CommandSpec.
  constexpr std::span<const std::string_view> keys() const { return {keys_storage.data(), key_count()}; }
};

// The size is written out and has to change with the rows. One row too many does not compile, but
// one too few does: the last entry would then have an empty name and no keys, and
// find_command_spec would return it for an empty name. Rows stand in groups and are not sorted as
// a whole (toggle_mini_window comes before get_system_settings), so a lookup has to scan and
// cannot use a binary search. Being inline, the table is one object for the whole program, and
// pointers to its rows can be compared across source files.
inline constexpr std::array<CommandSpec, 122> kCommandList{{
        {"exit_application", {}},
        {"get_install_directory", {}},
        {"hide_mini_window", {}},
        {"open_external_url", {"url"}},
        {"open_in_explorer", {"path"}},
        {"restart_application", {}},
        {"set_mini_window_pin", {"pinned"}},
        {"show_main_window", {}},
        {"toggle_mini_window", {}},
        {"get_system_settings", {}},
        {"save_system_settings", {"input"}},
        {"switch_user_database", {"userId"}},
        {"create_platform", {"input"}},
        {"create_platform_fund_flow", {"input"}},
        {"create_transaction", {"input"}},
        {"delete_platform", {"id"}},
        {"delete_platform_fund_flow", {"id"}},
        {"delete_transaction", {"id"}},
        {"get_platform_fund_flows", {"query"}},
        {"get_platforms", {}},
        {"get_securities", {}},
        {"get_trade_reference_price", {"securityId"}},
        {"get_transactions", {"query"}},
        {"reconcile_platform_balance", {"input"}},
        {"set_default_platform", {"id"}},
        {"update_platform", {"input"}},
        {"update_platform_fund_flow", {"input"}},
        {"update_transaction", {"input"}},
        {"get_latest_settlement_sync_at", {}},
        {"get_market_indices", {}},
        {"get_price_alerts", {}},
        {"get_settlement_sync_status", {}},
        {"refresh_prices_once", {}},
        {"save_price_alerts", {"alerts"}},
        {"start_price_polling", {"input"}},
        {"stop_price_polling", {}},
        {"update_securities_list", {}},
        {"get_clearance_records", {"query"}},
        {"get_holdings", {}},
        {"get_holdings_summary", {}},
        {"get_open_position_trade_cycle_detail", {"platformId", "securityId"}},
        {"get_open_position_trade_cycle_review", {"platformId", "securityId"}},
        {"get_ticker_lifecycle_detail", {"securityId"}},
        {"get_ticker_lifecycle_summaries", {}},
        {"get_trade_cycle_detail", {"cycleId"}},
        {"get_trade_cycle_review", {"cycleId"}},
        {"get_asset_trend", {"query"}},
        {"get_cumulative_return_vs_benchmarks", {"query"}},
        {"get_daily_pnl_multi_account_breakdown", {"query"}},
        {"get_drawdown", {"query"}},
        {"get_performance_metrics", {"input"}},
        {"recalculate_pnl", {"input"}},
        {"get_holding_days_analysis", {"query"}},
        {"get_industry_contribution", {"query"}},
        {"get_loss_streak_analysis", {"query"}},
        {"get_platform_contribution", {"query"}},
        {"get_security_contribution", {"query"}},
        {"get_t_statistics", {"query"}},
        {"get_t_statistics_detail", {"cycleId", "query"}},
        {"get_tag_matrix_analytics", {"query", "category"}},
        {"get_tilt_index", {"platformId"}},
        {"get_trade_frequency_analysis", {"query"}},
        {"get_trade_outcome_summary", {"query"}},
        {"get_trade_return_distribution", {"query"}},
        {"get_trade_review_candidates", {"query"}},
        {"get_trade_weekday_analysis", {"query"}},
        {"get_trading_time_slot_analysis", {"query"}},
        {"batch_set_transaction_tags", {"transactionIds", "tagIds", "mode"}},
        {"create_tag", {"input"}},
        {"delete_performance_note", {"input"}},
        {"delete_tag", {"tagId"}},
        {"delete_trade_journal", {"date"}},
        {"get_performance_notes", {"query"}},
        {"get_tags", {"category"}},
        {"get_trade_cycle_tags", {"cycleId"}},
        {"get_trade_journal_by_date", {"date"}},
        {"get_trade_journals", {"startDate", "endDate"}},
        {"get_transaction_tags", {"transactionIds"}},
        {"save_journal_image", {"input"}},
        {"save_trade_journal", {"input"}},
        {"update_tag", {"input"}},
        {"upsert_performance_note", {"input"}},
        {"download_import_template", {"outputPath"}},
        {"execute_import_transactions", {"validRows", "autoCreatePlatform"}},
        {"parse_clipboard_text", {"text", "defaultPlatform"}},
        {"parse_import_file", {"filePath", "defaultPlatform"}},
        {"change_master_password", {"oldPassword", "newPassword"}},
        {"check_database_integrity", {}},
        {"disable_master_password", {"password"}},
        {"export_all_system_data", {"exportPath"}},
        {"export_custom_table_data", {"input"}},
        {"export_finance_system_data", {"exportPath", "filter"}},
        {"get_default_export_directory", {}},
        {"get_vault_status", {}},
        {"reset_all_databases", {}},
        {"reset_master_password", {"password", "remember"}},
        {"save_base64_image_data", {"input"}},
        {"setup_master_password", {"password", "remember"}},
        {"verify_master_password", {"password", "remember"}},
        {"list_available_backups_cmd", {}},
        {"list_webdav_backups", {"endpoint", "username", "password"}},
        {"restore_from_backup_timestamp_cmd", {"timestamp"}},
        {"restore_from_latest_backup_cmd", {}},
        {"restore_webdav_backup", {"endpoint", "username", "password", "fileName", "encryptionPassword"}},
        {"run_backup_now", {}},
        {"start_backup_schedule", {"input"}},
        {"stop_backup_schedule", {}},
        {"test_webdav_connection", {"endpoint", "username", "password"}},
        {"upload_webdav_backup", {"endpoint", "username", "password", "encryptionPassword"}},
        {"create_finance_category", {"input"}},
        {"create_finance_transaction", {"input"}},
        {"delete_finance_category", {"id"}},
        {"delete_finance_transaction", {"id"}},
        {"get_finance_categories", {}},
        {"get_finance_dashboard", {"query"}},
        {"get_finance_transactions", {"query"}},
        {"set_default_finance_category", {"id"}},
        {"update_finance_category", {"input"}},
        {"update_finance_transaction", {"input"}},
        {"download_update_package", {"urls"}},
        {"launch_installer_and_exit", {"filePath"}},
        {"get_update_manifest", {}},
}};

// The entry of a name, compared exactly (no trimming, no case folding); nullptr otherwise.
const CommandSpec* find_command_spec(std::string_view name);

}  // namespace vorlane
