#include "main/register_commands.hpp"

namespace vorlane {

void register_all_commands(CommandTable& table) {
  (void)table;
}

}  // namespace vorlane
