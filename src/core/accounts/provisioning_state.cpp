// The activation state file provisioning.json: its reader, its text, loading and saving.
#include "core/accounts/provisioning.hpp"

#include "core/base/data_file.hpp"

namespace provisioning {

namespace {

const json::RecordSpec<ProvState>& state_spec() {
  using json::field;
  using json::Missing;
  using S = ProvState;
  // Only the server is required: a file holding just that key reads with an empty tenant, zero
  // times and no tag. The order of the fields is the order of the values in the array form.
  static const json::RecordSpec<S> spec{
      "ProvState",
      {
          field<S>("server", &S::server, json::read_string),
          field<S>("tenant", &S::tenant, json::read_string, Missing::Default),
          field<S>("etag", &S::etag, json::read_opt_string, Missing::Default),
          field<S>("activated_at", &S::activated_at, json::read_u64, Missing::Default),
          field<S>("last_check", &S::last_check, json::read_opt_u64, Missing::Default),
          field<S>("last_error", &S::last_error, json::read_opt_string, Missing::Default),
          field<S>("refresh_secs", &S::refresh_secs, json::read_u64, Missing::Default),
      }};
  return spec;
}

// Writes null for a missing value, so the key stays in the file instead of being left out.
template <class T>
json::Ordered or_null(const std::optional<T>& v) {
  return v ? json::Ordered(*v) : json::Ordered(nullptr);
}

}  // namespace

std::expected<ProvState, json::Error> read_state(const json::Node& n) {
  return json::read_record(n, state_spec());
}

// The keys must match those in state_spec, which reads this text back; a field added to ProvState
// has to be added in both places.
std::string state_text(const ProvState& s) {
  json::Ordered o = json::Ordered::object();
  o["server"] = s.server;
  o["tenant"] = s.tenant;
  o["etag"] = or_null(s.etag);
  o["activated_at"] = s.activated_at;
  o["last_check"] = or_null(s.last_check);
  o["last_error"] = or_null(s.last_error);
  o["refresh_secs"] = s.refresh_secs;
  return json::dump_pretty(o);
}

std::optional<ProvState> load_state(const std::filesystem::path& data_dir) {
  // Required by the loader but not passed on: callers get the same empty result for a missing file
  // and for one that does not read.
  bool unreadable = false;
  return fsutil::load_data_file<ProvState>(data_dir / kStateFile, read_state, unreadable);
}

Result<void> save_state(const std::filesystem::path& data_dir, const ProvState& state) {
  // The data directory is made at start; one that has gone is an error, not made again here.
  std::error_code ec;
  // When the path exists but is not a directory, a plain file for instance, there may be no system
  // error in ec. The fallback code keeps the returned error from reading as success.
  if (!std::filesystem::is_directory(data_dir, ec))
    return std::unexpected(
        ProvError::io(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  // The reader goes along with the text so that a file already there is judged by the same rule
  // load_state uses, and set aside if it fails it.
  if (auto w =
          fsutil::save_data_file<ProvState>(data_dir / kStateFile, state_text(state), read_state);
      !w)
    return std::unexpected(ProvError::io(w.error()));
  return {};
}

}  // namespace provisioning
