// A private kamailio on 127.0.0.1 for one test fixture.
#include "support/kamailio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/base/fs.hpp"
#include "support/ports.hpp"

namespace test_support {
namespace {

namespace fs = std::filesystem;

// Runs a private kamailio for a test, with its tables, config and log in a temporary folder. The
// start copies the empty tables, adds a subscriber row for each user, fills the config template
// and spawns the server, and counts it as up once its TCP port accepts. A restart reuses the
// folder, port and arguments that the start stored, so it needs a successful start before it. A
// helper registers an engine's account with the server and waits for the result.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the placeholder is
  // not expanded again. The text searched for must not be empty, or the loop would not end.
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

const char* kSchemaDir = "/usr/share/kamailio/dbtext/kamailio";
const char* kModuleDir = "/usr/lib/x86_64-linux-gnu/kamailio/modules/";

}  // namespace

std::expected<std::unique_ptr<Kamailio>, std::string> Kamailio::start(
    const std::vector<SipUser>& users) {
  return start(users, KamailioOptions{});
}

std::expected<std::unique_ptr<Kamailio>, std::string> Kamailio::start(
    const std::vector<SipUser>& users, const KamailioOptions& options) {
  std::unique_ptr<Kamailio> k(new Kamailio());
  fs::path db = k->dir_.path() / "db";
  std::error_code ec;
  fs::create_directories(db, ec);
  // The empty tables kamailio's db_text needs, with the versions the modules check.
  for (const char* table :
       {"version", "subscriber", "presentity", "active_watchers", "watchers", "xcap", "pua"}) {
    fs::copy_file(fs::path(kSchemaDir) / table, db / table, fs::copy_options::overwrite_existing,
                  ec);
    if (ec) return std::unexpected("kamailio schema " + std::string(table) + ": " + ec.message());
  }
  auto sub = fsutil::read_file(db / "subscriber");
  if (!sub) return std::unexpected(std::string("subscriber table unreadable"));
  std::string rows = *sub;
  int id = 1;
  for (const auto& u : users)  // db_text skips rows whose ha1 columns are empty
    rows += std::to_string(id++) + ":" + u.user + ":127.0.0.1:" + u.password + ":x:x\n";
  if (!fsutil::replace_file(db / "subscriber", rows))
    return std::unexpected(std::string("subscriber table not written"));

  auto tmpl = fsutil::read_file(fs::path(NUVORA_SUPPORT_DIR) / "kamailio.cfg.in");
  if (!tmpl) return std::unexpected(std::string("kamailio.cfg.in unreadable"));
  // A port found free can be taken before kamailio binds it, so each attempt picks another and
  // fills a new copy of the template, whose placeholders must stay intact for the next round.
  for (int attempt = 0; attempt < 5; ++attempt) {
    k->port_ = free_port();
    std::string cfg = *tmpl;
    replace_all(cfg, "@PORT@", std::to_string(k->port_));
    replace_all(cfg, "@DBDIR@", db.string());
    replace_all(cfg, "@MODDIR@", kModuleDir);
    fs::path cfg_path = k->dir_.path() / "kamailio.cfg";
    if (!fsutil::replace_file(cfg_path, cfg))
      return std::unexpected(std::string("kamailio.cfg not written"));
    fs::path run = k->dir_.path() / "run";
    fs::create_directories(run, ec);
    // Emptied at each attempt, so the error returned after the last one quotes that attempt's log
    // only.
    int log = ::open((k->dir_.path() / "kamailio.log").c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    process::SpawnOptions so;
    so.exe = "/usr/sbin/kamailio";
    // -DD keeps the main process in the foreground, so child_ is the one to watch and signal; -E
    // logs to stderr, which goes to kamailio.log.
    so.args = {"-f", cfg_path.string(),       "-DD", "-E", "-Y", run.string(),
               "-w", k->dir_.path().string(), "-m",  "32", "-M", "8"};
    if (options.pickup) so.args.insert(so.args.end(), {"-A", "WITH_PICKUP"});
    so.cwd = k->dir_.path();
    so.stdout_fd = log;
    so.stderr_fd = log;
    auto child = process::spawn(so);
    ::close(log);
    if (!child) return std::unexpected("kamailio: " + child.error().message());
    k->child_ = std::move(*child);
    k->args_ = so.args;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until && k->child_.running()) {
      if (tcp_accepts(k->port_)) return k;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    k->child_.kill_and_wait();  // the port was taken meanwhile, or the start failed: try again
  }
  return std::unexpected("kamailio did not start: " + k->log());
}

void Kamailio::stop() {
  if (!child_.valid()) return;
  child_.signal(15);
  if (!child_.wait_for(std::chrono::seconds(3))) child_.kill_and_wait();
  child_ = process::Child();
}

std::expected<void, std::string> Kamailio::restart() {
  // Must finish before the tables are copied, or the server's write at exit would overwrite the
  // fresh ones.
  stop();
  // db_text writes its presence tables back at exit, in a form it does not read again: the
  // server comes back with them empty, as it would with its state in memory.
  std::error_code ec;
  // The subscriber table is left out on purpose: a fresh copy would lose the users that the start
  // added.
  for (const char* table : {"presentity", "active_watchers", "watchers", "xcap", "pua"}) {
    fs::copy_file(fs::path(kSchemaDir) / table, dir_.path() / "db" / table,
                  fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected("kamailio schema " + std::string(table) + ": " + ec.message());
  }
  int out = ::open((dir_.path() / "kamailio.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  process::SpawnOptions so;
  so.exe = "/usr/sbin/kamailio";
  // The same arguments mean the same config and port, so addresses handed out earlier stay valid.
  // That is also why there is no second attempt on another port.
  so.args = args_;
  so.cwd = dir_.path();
  so.stdout_fd = out;
  so.stderr_fd = out;
  auto child = process::spawn(so);
  ::close(out);
  if (!child) return std::unexpected("kamailio: " + child.error().message());
  child_ = std::move(*child);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until && child_.running()) {
    if (tcp_accepts(port_)) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::unexpected("kamailio did not start again: " + log());
}

Kamailio::~Kamailio() {
  if (child_.valid()) {
    child_.signal(15);
    if (!child_.wait_for(std::chrono::seconds(3))) child_.kill_and_wait();
  }
}

bool register_user(EngineProcess& e, const Kamailio& k, const std::string& user,
                   const std::string& password, const std::string& transport) {
  if (!e.add_account(k.aor(user), password, 600, "", transport).ok) return false;
  // The reply above only says that the engine took the account; the registrar's answer comes as an
  // event. Events are kept, so one that arrived before this wait still counts, as does an older
  // one for the same address unless it was cleared.
  return e.ctl()
      .wait_event([&](const json::Value& ev) {
        return text_of(ev, "type") == "REGISTER_OK" && text_of(ev, "accountaor") == k.aor(user);
      })
      .has_value();
}

std::string Kamailio::log() const {
  auto t = fsutil::read_file(dir_.path() / "kamailio.log");
  return t ? *t : std::string{};
}

}  // namespace test_support
