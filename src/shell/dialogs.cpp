/*
 * Builds GTK dialogs and hands the outcome to a caller's function where one is given. That
 * function is moved to the heap, tied to the dialog's "response" signal and freed with the
 * connection. Except for the error dialog, which runs a loop of its own, the functions return once
 * the dialog is shown and the answer arrives later from the event loop. The response handlers take
 * what they need from the dialog, destroy it and then call back, so a callback can open another
 * dialog with the old one already gone. Open and save share one chooser builder and one handler.
 */
#include "shell/dialogs.hpp"

#include <algorithm>
#include <filesystem>

namespace vorlane::shell {

namespace {

template <class Fn>
struct Callback {
  Fn fn;
};

// `handler` must cast its data back to Callback<Fn> with the same Fn, since the pointer carries no
// type. It only borrows the object: the connection's destroy notify deletes it.
template <class Fn>
void connect_response(GtkWidget* dialog, Fn fn, void (*handler)(GtkDialog*, gint, gpointer)) {
  g_signal_connect_data(dialog, "response", G_CALLBACK(handler), new Callback<Fn>{std::move(fn)},
                        [](gpointer data, GClosure*) { delete static_cast<Callback<Fn>*>(data); },
                        GConnectFlags{});
}

// "*.csv" matched without regard to case: "*.[cC][sS][vV]".
std::string case_blind_pattern(const std::string& extension) {
  // Case folding is ASCII only: "7z" gives "*.7[zZ]", as a digit has one case, and the bytes of a
  // non-ASCII letter pass through unchanged.
  std::string p = "*.";
  for (const char c : extension) {
    const char lo = static_cast<char>(g_ascii_tolower(c)), up = static_cast<char>(g_ascii_toupper(c));
    if (lo == up) {
      // Glob characters are escaped so that they match literally.
      if (c == '[' || c == ']' || c == '*' || c == '?') p += '\\';
      p += c;
    } else {
      p += '[';
      p += lo;
      p += up;
      p += ']';
    }
  }
  return p;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    // A filter without patterns would match no file and leave the list empty.
    if (f.extensions.empty()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, case_blind_pattern(ext).c_str());
    // The chooser takes over the filter's floating reference, so there is nothing to release here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

std::optional<std::string> chosen_path(GtkDialog* dialog, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  // Accepted, but without a local path to give: reported like a cancel.
  if (name == nullptr) return std::nullopt;
  std::string path(name);
  g_free(name);
  return path;
}

using PathCallback = std::function<void(std::optional<std::string>)>;

// The path is read while the chooser still exists. The callback is moved out before the destroy,
// which ends the connection owning it. Closing the window gives no path either, since its response
// is not ACCEPT.
void on_path_response(GtkDialog* dialog, gint response, gpointer data) {
  auto path = chosen_path(dialog, response);
  auto fn = std::move(static_cast<Callback<PathCallback>*>(data)->fn);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (fn) fn(std::move(path));
}

// The file chooser sizes itself for forty lines of its list, taller than a 1280x800 screen,
// and without a window manager to fit it nothing else does: its buttons would be cut off.
// Once GTK has given it that size it is brought within the screen's work area and centred on
// it again.
void fit_to_work_area(GtkWidget* dialog, gpointer) {
  // Uses the monitor showing the dialog, then the primary one; with neither, the size stays as it
  // is.
  GdkWindow* shown = gtk_widget_get_window(dialog);
  GdkDisplay* display = gtk_widget_get_display(dialog);
  GdkMonitor* monitor = shown != nullptr ? gdk_display_get_monitor_at_window(display, shown) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  constexpr int kMargin = 24;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(dialog), &width, &height);
  // The margin is kept on both sides. With a 1280x800 work area, a 900x1000 dialog becomes 900x752
  // and moves to 190,24 from the area's origin.
  const int fit_width = std::min(width, area.width - 2 * kMargin);
  const int fit_height = std::min(height, area.height - 2 * kMargin);
  // A dialog that already fits is not moved, and an area smaller than the margins gives no usable
  // size.
  if (fit_width <= 0 || fit_height <= 0 || (fit_width == width && fit_height == height)) return;
  gtk_window_resize(GTK_WINDOW(dialog), fit_width, fit_height);
  gtk_window_move(GTK_WINDOW(dialog), area.x + (area.width - fit_width) / 2, area.y + (area.height - fit_height) / 2);
}

GtkWidget* file_chooser_dialog(const char* title, GtkWindow* parent, GtkFileChooserAction action,
                               const char* accept) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, parent, action, "取消", GTK_RESPONSE_CANCEL, accept,
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Connected after the default handler, so the dialog is already mapped and its size is known
  // when it is measured.
  g_signal_connect_after(dialog, "map", G_CALLBACK(fit_to_work_area), nullptr);
  return dialog;
}

}  // namespace

void show_message_dialog(GtkWindow* parent, const std::string& title, const std::string& text,
                         std::function<void()> closed) {
  // The text goes through "%s" because this argument is a printf format: a percent sign in the
  // message must not be read as a directive.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // The response value is ignored: the button and closing the window both count as closed.
  connect_response(
      dialog, std::move(closed), +[](GtkDialog* d, gint, gpointer data) {
        auto fn = std::move(static_cast<Callback<std::function<void()>>*>(data)->fn);
        gtk_widget_destroy(GTK_WIDGET(d));
        if (fn) fn();
      });
  gtk_widget_show(dialog);
}

void run_error_dialog(GtkWindow* parent, const std::string& title, const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // Runs a nested main loop until there is a response, so it works before the program's own loop
  // has started. It leaves the dialog alive, hence the destroy that follows.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void show_warning_dialog(GtkWindow* parent, const std::string& title, const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // The dialog is the signal's first argument, so gtk_widget_destroy serves directly as the
  // handler, whatever the response.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void show_confirm_dialog(GtkWindow* parent, const std::string& title, const std::string& text,
                         std::function<void(bool)> answered) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "取消", GTK_RESPONSE_CANCEL, "确定", GTK_RESPONSE_OK, nullptr);
  // Enter confirms.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  connect_response(
      dialog, std::move(answered), +[](GtkDialog* d, gint response, gpointer data) {
        auto fn = std::move(static_cast<Callback<std::function<void(bool)>>*>(data)->fn);
        gtk_widget_destroy(GTK_WIDGET(d));
        // Only the OK button gives true; cancelling, Escape and closing the window give false.
        if (fn) fn(response == GTK_RESPONSE_OK);
      });
  gtk_widget_show(dialog);
}

void show_open_dialog(GtkWindow* parent, const std::vector<FileFilter>& filters, PathCallback chosen) {
  GtkWidget* dialog = file_chooser_dialog("打开", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "打开");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  // Local files only, because the result is handed on as a file system path.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  add_filters(GTK_FILE_CHOOSER(dialog), filters);
  connect_response(dialog, std::move(chosen), on_path_response);
  gtk_widget_show(dialog);
}

void show_save_dialog(GtkWindow* parent, const std::optional<std::string>& title,
                      const std::optional<std::string>& default_path, const std::vector<FileFilter>& filters,
                      PathCallback chosen) {
  GtkWidget* dialog = file_chooser_dialog(title ? title->c_str() : "保存", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "保存");
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  // The chooser itself asks before an existing file is accepted, so a path reaches `chosen` after
  // the user has agreed to replace it.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // "/home/u/out.csv" sets the folder and the name, "out.csv" only the name, and "/home/u/" only
  // the folder. If the folder does not exist, the name is still suggested in the chooser's own
  // starting folder.
  if (default_path && !default_path->empty()) {
    const std::filesystem::path p(*default_path);
    if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path())) {
      gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    }
    if (p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  }
  add_filters(chooser, filters);
  connect_response(dialog, std::move(chosen), on_path_response);
  gtk_widget_show(dialog);
}

}  // namespace vorlane::shell
