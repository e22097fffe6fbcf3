/*
 * Finds a command by scanning kCommandList; the pointer returned stays valid throughout.
 */
#include "cmd/command_list.hpp"

namespace vorlane {

const CommandSpec* find_command_spec(std::string_view name) {
  for (const auto& command : kCommandList) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace vorlane
