// The desktop clipboard's text, read as a paste reads it: whatever text target the
// owner offers (UTF8_STRING, STRING, TEXT, COMPOUND_TEXT or text/plain), converted to
// UTF-8. The web view's own clipboard read asks only for text/plain, which most X
// programs do not offer.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vorlane {

// Main thread only. `done` runs once, on the main thread: the text, or none when the
// clipboard holds no text.
void request_clipboard_text(std::function<void(std::optional<std::string>)> done);

}  // namespace vorlane
