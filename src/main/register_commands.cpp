#include "main/register_commands.hpp"

#include "cmd/system/user_commands.hpp"
#include "cmd/system/window_commands.hpp"

namespace vorlane {

void register_all_commands(CommandTable& table) {
  register_user_commands(table);
  register_window_commands(table);
}

}  // namespace vorlane
