/*
 * Fills a command table by handing it to the registration function of one command group after
 * another, from settings to export. The table belongs to the caller: both programs create it
 * empty, pass it through here once and then build their Dispatcher on it, so the groups are in
 * place before the first request arrives. Nothing is returned or checked here.
 */
#include "main/register_commands.hpp"

#include "cmd/backup/backup_commands.hpp"
#include "cmd/cycles/cycle_commands.hpp"
#include "cmd/analysis/pnl_commands.hpp"
#include "cmd/fund/fund_flow_commands.hpp"
#include "cmd/import/import_commands.hpp"
#include "cmd/holdings/holdings_commands.hpp"
#include "cmd/journal/journal_commands.hpp"
#include "cmd/statistics/behaviour_commands.hpp"
#include "cmd/statistics/closed_cycle_commands.hpp"
#include "cmd/market/market_commands.hpp"
#include "cmd/statistics/t_statistics_commands.hpp"
#include "cmd/market/market_watch_commands.hpp"
#include "cmd/market/security_sync_commands.hpp"
#include "cmd/finance/finance_commands.hpp"
#include "cmd/system/export_commands.hpp"
#include "cmd/system/maintenance_commands.hpp"
#include "cmd/system/settings_commands.hpp"
#include "cmd/system/user_commands.hpp"
#include "cmd/system/vault_commands.hpp"
#include "cmd/system/window_commands.hpp"
#include "cmd/tags/tag_commands.hpp"
#include "cmd/trade/platform_commands.hpp"
#include "cmd/trade/platform_delete_commands.hpp"
#include "cmd/trade/security_commands.hpp"
#include "cmd/trade/transaction_commands.hpp"
#include "cmd/trade/transaction_list_commands.hpp"
#include "cmd/updater/updater_commands.hpp"

namespace vorlane {

// A new group needs its header included above and its call added here; without the call, neither
// program's start-up would register it. No application state is needed, as both programs call this
// before setup_app has built one.
void register_all_commands(CommandTable& table) {
  register_settings_commands(table);
  register_user_commands(table);
  register_window_commands(table);
  register_platform_commands(table);
  register_security_commands(table);
  register_transaction_commands(table);
  // Registered apart from register_platform_commands, from a header of its own, so dropping either
  // call leaves the other group in place.
  register_platform_delete_commands(table);
  register_transaction_list_commands(table);
  register_fund_flow_commands(table);
  register_tag_commands(table);
  register_journal_commands(table);
  register_import_commands(table);
  register_backup_commands(table);
  register_pnl_commands(table);
  register_holdings_commands(table);
  register_closed_cycle_commands(table);
  register_cycle_commands(table);
  register_behaviour_commands(table);
  register_t_statistics_commands(table);
  register_security_sync_commands(table);
  register_market_watch_commands(table);
  register_market_commands(table);
  register_updater_commands(table);
  register_finance_commands(table);
  register_vault_commands(table);
  register_maintenance_commands(table);
  register_export_commands(table);
}

}  // namespace vorlane
