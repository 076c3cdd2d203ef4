// Call links (tel:, callto:, sip:) from the launch, from the running desktop and from a
// second start, all handed to the page as "dial-request".
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

class Shell;

namespace links {

// The schemes the program takes links for, in the order the desktop is told about them.
inline constexpr std::string_view kSchemes[] = {"tel", "callto", "sip"};

// Whether the link begins with "tel:", "callto:" or "sip:", ASCII case ignored.
bool accepted(std::string_view link);

// For each accepted link, in order: bring the main window forward, then emit "dial-request"
// with the link exactly as given. Other links are dropped. Never fails.
void handle_links(Shell& shell, const std::vector<std::string>& links);

// Links reported by the desktop while the program runs, already in URL text form.
void on_link_opened(Shell& shell, const std::vector<std::string>& urls);

// Body of the short-lived thread for the links the program was started with.
void launch_links(Shell& shell, const std::vector<std::string>& links,
                  std::chrono::milliseconds delay = std::chrono::seconds(2));

// A second start: the window comes forward whatever the arguments; the arguments after the
// program's own path are links. The working directory is not used.
void on_second_instance(Shell& shell, const std::vector<std::string>& args, std::string_view cwd);

// The launch arguments that are URLs (a scheme, then ':'), in URL text form: the scheme in
// lower case, the rest unchanged. `args` excludes the program's own path.
std::vector<std::string> launch_link_texts(const std::vector<std::string>& args);

// What a second start sends to the running copy: one line of JSON, newline included.
struct HandOver {
  std::vector<std::string> args;  // the second start's whole argument list
  std::string cwd;
  bool operator==(const HandOver&) const = default;
};
std::string encode_hand_over(const HandOver& h);
// Reads one line (without its newline). The error names what was wrong.
std::expected<HandOver, std::string> decode_hand_over(std::string_view line);

}  // namespace links
