// Native dialogs for the page: message, confirm, open a file, save a file. Each shows
// without blocking the event loop and calls back once with the outcome.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace vorlane::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

void show_message_dialog(GtkWindow* parent, const std::string& title, const std::string& text,
                         std::function<void()> closed);
// An error dialog that waits until it is closed (for a start that cannot go on).
void run_error_dialog(GtkWindow* parent, const std::string& title, const std::string& text);
// A warning dialog that does not wait.
void show_warning_dialog(GtkWindow* parent, const std::string& title, const std::string& text);

void show_confirm_dialog(GtkWindow* parent, const std::string& title, const std::string& text,
                         std::function<void(bool)> answered);
void show_open_dialog(GtkWindow* parent, const std::vector<FileFilter>& filters,
                      std::function<void(std::optional<std::string>)> chosen);
void show_save_dialog(GtkWindow* parent, const std::optional<std::string>& title,
                      const std::optional<std::string>& default_path, const std::vector<FileFilter>& filters,
                      std::function<void(std::optional<std::string>)> chosen);

}  // namespace vorlane::shell
