// The desktop as the core sees it: page events, the main window, notifications, file
// dialogs, the URL opener, resource paths and exit. The Qt program implements it; tests use
// a recording double. Every member may be called from any thread.
#pragma once

#include "core/base/json.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct FileFilter {
  std::string name;                     // "Contatti (CSV, vCard)"
  std::vector<std::string> extensions;  // without dots: "csv", "vcf"
};

struct FileDialog {
  std::string title;
  std::vector<FileFilter> filters;
  std::string suggested_name;  // save dialogs only
};

struct WindowSize {
  double width = 0;  // physical pixels
  double height = 0;
};

enum class Attention { Informational, Critical };

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends a named event with its payload to the page. False when it could not be sent.
  virtual bool emit(std::string_view event, const json::Value& payload) = 0;

  // The main window ("main"). Each request returns false when the window does not exist or
  // refused; callers ignore that.
  virtual bool has_main_window() = 0;
  virtual bool window_unminimize() = 0;
  virtual bool window_show() = 0;
  virtual bool window_hide() = 0;
  virtual bool window_minimize() = 0;
  virtual bool window_focus() = 0;
  virtual std::optional<bool> window_is_focused() = 0;
  virtual bool window_set_always_on_top(bool on) = 0;
  virtual std::optional<double> window_scale_factor() = 0;
  virtual std::optional<WindowSize> window_inner_size() = 0;
  virtual bool window_set_logical_size(double width, double height) = 0;
  virtual bool window_request_attention(Attention kind) = 0;

  // A desktop notification. False when the notification service refused it.
  virtual bool notify(std::string_view title, std::string_view body) = 0;

  // Native file dialogs: none when the user cancelled; the error is the dialog service's text.
  // They block the calling thread (a worker, which gives its place in the pool to another
  // meanwhile: WorkerPool::WaitingForUser), never the event loop.
  virtual std::expected<std::optional<std::filesystem::path>, std::string> open_file_dialog(
      const FileDialog& dialog) = 0;
  virtual std::expected<std::optional<std::filesystem::path>, std::string> save_file_dialog(
      const FileDialog& dialog) = 0;

  // Opens a URL (a mail link) with the system's handler; a missing handler is a failure.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;

  // The application's resource folder (holds cacert.pem and sounds/) and the folder of the
  // program's executable (where the engine sits).
  virtual std::filesystem::path resource_dir() = 0;
  virtual std::filesystem::path executable_dir() = 0;

  // Ends the application with this status (after the exit handling).
  virtual void exit(int status) = 0;
};
