// Commands of the tag catalogue and of tags on transactions and trade cycles. They
// reject with the bare message text.
#pragma once

#include "cmd/dispatcher.hpp"

namespace vorlane {

void register_tag_commands(CommandTable& table);

}  // namespace vorlane
