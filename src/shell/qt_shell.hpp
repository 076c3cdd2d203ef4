// The desktop as the core sees it, on Qt: every request from any thread reaches the GUI
// thread in order, and queries never make a core thread wait for the GUI thread.
#pragma once

#include "core/desktop/shell.hpp"
#include "shell/notifier.hpp"

#include <QPointer>

#include <atomic>
#include <mutex>

namespace shell {

class MainWindow;
class PageBridge;

class QtShell : public Shell {
 public:
  QtShell();

  // GUI thread, once each: the window and the page's bridge.
  void attach(MainWindow* window, PageBridge* bridge);
  // Whether the tray icon is shown, and its balloon for notifications (GUI thread).
  void set_tray(std::function<bool()> shown, std::function<void(QString, QString)> balloon);
  bool tray_shown() const { return tray_shown_.load(); }

  bool emit(std::string_view event, const json::Value& payload) override;

  bool has_main_window() override;
  bool window_unminimize() override;
  bool window_show() override;
  bool window_hide() override;
  bool window_minimize() override;
  bool window_focus() override;
  std::optional<bool> window_is_focused() override;
  bool window_set_always_on_top(bool on) override;
  std::optional<double> window_scale_factor() override;
  std::optional<WindowSize> window_inner_size() override;
  bool window_set_logical_size(double width, double height) override;
  bool window_request_attention(Attention kind) override;

  bool notify(std::string_view title, std::string_view body) override;

  std::expected<std::optional<std::filesystem::path>, std::string> open_file_dialog(
      const FileDialog& dialog) override;
  std::expected<std::optional<std::filesystem::path>, std::string> save_file_dialog(
      const FileDialog& dialog) override;

  std::expected<void, std::string> open_url(std::string_view url) override;

  std::filesystem::path resource_dir() override { return resources_; }
  std::filesystem::path executable_dir() override { return exe_dir_; }

  void exit(int status) override;

 private:
  // The window's state as last seen on the GUI thread: what queries from other threads read.
  struct Snapshot {
    bool exists = false;
    bool focused = false;
    double scale = 1;
    double width = 0;  // physical pixels
    double height = 0;
  };
  void refresh();  // GUI thread
  Snapshot snapshot();
  bool on_window(std::function<void(MainWindow&)> request);

  std::mutex mu_;
  Snapshot snap_;
  QPointer<MainWindow> window_;
  QPointer<PageBridge> bridge_;
  std::atomic<bool> tray_shown_{false};
  std::function<bool()> tray_visible_;
  std::function<void(QString, QString)> balloon_;
  Notifier notifier_;
  std::filesystem::path resources_;
  std::filesystem::path exe_dir_;
};

}  // namespace shell
