#include "cmd/command_list.hpp"

namespace vorlane {

const CommandSpec* find_command_spec(std::string_view name) {
  for (const auto& spec : kCommandList) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace vorlane
