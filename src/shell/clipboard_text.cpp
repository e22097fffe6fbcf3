#include "shell/clipboard_text.hpp"

#include <gtk/gtk.h>

#include <string_view>

namespace vorlane {

namespace {

using TextDone = std::function<void(std::optional<std::string>)>;

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  auto* done = static_cast<TextDone*>(data);
  (*done)(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
  delete done;
}

// A bare text/plain target names no character set. GTK reads it as Latin-1, but the
// programs that offer only that target (terminals, editors under other toolkits, web
// pages copied in a browser's sandbox) write UTF-8: their bytes are taken as UTF-8 when
// they are, and as Latin-1 only when they are not.
void on_plain_contents(GtkClipboard*, GtkSelectionData* selection, gpointer data) {
  auto* done = static_cast<TextDone*>(data);
  std::optional<std::string> text;
  const gint length = selection != nullptr ? gtk_selection_data_get_length(selection) : -1;
  if (length >= 0) {
    const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(selection));
    const std::string_view raw(bytes != nullptr ? bytes : "", bytes != nullptr ? static_cast<std::size_t>(length) : 0);
    if (g_utf8_validate(raw.data(), static_cast<gssize>(raw.size()), nullptr)) {
      text = std::string(raw);
    } else if (gchar* converted =
                   g_convert(raw.data(), static_cast<gssize>(raw.size()), "UTF-8", "ISO-8859-1", nullptr, nullptr,
                             nullptr)) {
      text = std::string(converted);
      g_free(converted);
    }
  }
  (*done)(std::move(text));
  delete done;
}

bool offers(GdkAtom* targets, gint count, const char* name) {
  const GdkAtom wanted = gdk_atom_intern_static_string(name);
  for (gint i = 0; i < count; ++i) {
    if (targets[i] == wanted) return true;
  }
  return false;
}

void on_targets(GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer data) {
  // Any target that says its character set is read by GTK's own conversion.
  const bool bare_plain_only = targets != nullptr && offers(targets, count, "text/plain") &&
                               !offers(targets, count, "UTF8_STRING") &&
                               !offers(targets, count, "text/plain;charset=utf-8") &&
                               !offers(targets, count, "COMPOUND_TEXT") && !offers(targets, count, "TEXT") &&
                               !offers(targets, count, "STRING");
  if (bare_plain_only) {
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string("text/plain"), on_plain_contents, data);
  } else {
    gtk_clipboard_request_text(clipboard, on_text, data);
  }
}

}  // namespace

void request_clipboard_text(TextDone done) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_targets(clipboard, on_targets, new TextDone(std::move(done)));
}

}  // namespace vorlane
