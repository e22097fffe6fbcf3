// Commands of the trade journal and its images (rejecting with the bare message text)
// and of the performance notes (rejecting with a CommandError).
#pragma once

#include <optional>
#include <string_view>

#include "cmd/dispatcher.hpp"
#include "services/journal/journal_images.hpp"

namespace vorlane {

class AppState;

void register_journal_commands(CommandTable& table);

// The journal image of the current user that the page asks for at `uri`, or none; for
// the shell's asset:// handler. Without a state there is none.
std::optional<JournalImageFile> open_page_journal_image(const AppState* state, std::string_view uri);

}  // namespace vorlane
