#include "shell/clipboard_text.hpp"

#include <gtk/gtk.h>

namespace vorlane {

namespace {

using TextDone = std::function<void(std::optional<std::string>)>;

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  auto* done = static_cast<TextDone*>(data);
  (*done)(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
  delete done;
}

}  // namespace

void request_clipboard_text(TextDone done) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_text(clipboard, on_text, new TextDone(std::move(done)));
}

}  // namespace vorlane
