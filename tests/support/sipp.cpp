// sipp as a far end that gives the answers a PBX gives.
#include "support/sipp.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "core/base/fs.hpp"
#include "support/ports.hpp"

namespace test_support {

// Runs one sipp process in a temporary folder that holds its input fields and its logs. `start`
// returns an object even when it fails, with the reason in `error`, so a caller checks that before
// using the process. After that `wait` gives the exit status, `log` gathers the output, and the
// destructor ends a process that still runs.
std::unique_ptr<Sipp> Sipp::start(const Options& o) {
  std::unique_ptr<Sipp> s(new Sipp());
  s->port_ = o.port ? o.port : free_port();
  std::string fields = "SEQUENTIAL\n";
  std::string line;
  // Joins the fields into one line: "a" and "b" become "a;b" below the "SEQUENTIAL" header.
  for (const auto& f : o.fields) line += (line.empty() ? "" : ";") + f;
  if (!fsutil::replace_file(s->dir_.path() / "fields.csv", fields + line + "\n")) {
    s->error = "fields not written";
    return s;
  }
  int log =
      ::open((s->dir_.path() / "sipp.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  process::SpawnOptions so;
  so.exe = "/usr/bin/sipp";
  // What it sent and got goes to its log too, for a test that fails.
  so.args = {o.remote,
             "-sf",
             std::string(NUVORA_SIPP_DIR) + "/" + o.scenario,
             "-s",
             o.service,
             "-i",
             "127.0.0.1",
             "-p",
             std::to_string(s->port_),
             "-mp",
             std::to_string(free_port()),
             "-t",
             o.transport,
             "-m",
             "1",
             "-timeout",
             "20s",
             "-nostdin",
             "-trace_err",
             "-error_file",
             (s->dir_.path() / "errors.log").string(),
             "-trace_msg",
             "-message_file",
             (s->dir_.path() / "messages.log").string()};
  // The fields file is written in every case, but sipp is told of it only when there are fields to
  // read.
  if (!o.fields.empty())
    so.args.insert(so.args.end(), {"-inf", (s->dir_.path() / "fields.csv").string()});
  so.cwd = s->dir_.path();
  so.stdout_fd = log;
  so.stderr_fd = log;
  auto c = process::spawn(so);
  ::close(log);
  if (!c) {
    s->error = "sipp: " + c.error().message();
    return s;
  }
  s->child_ = std::move(*c);
  return s;
}

Sipp::~Sipp() {
  // The zero wait only asks whether the process has ended. This body runs before the members are
  // destroyed, so sipp is gone before its folder is removed.
  if (child_.valid() && !child_.wait_for(std::chrono::milliseconds(0))) child_.kill_and_wait();
}

std::optional<int> Sipp::wait(std::chrono::milliseconds timeout) {
  return child_.wait_for(timeout);
}

std::string Sipp::log() const {
  std::string out;
  // A file that can't be read is skipped, so this also works when sipp wrote no errors.
  for (const char* f : {"sipp.log", "errors.log", "messages.log"})
    if (auto t = fsutil::read_file(dir_.path() / f)) out += *t;
  return out;
}

}  // namespace test_support
