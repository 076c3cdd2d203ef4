// The desktop services of the program against real ones: the Secret Service keychain, the
// notification service and the desktop's link handlers. Started by services.test.mjs inside
// a private desktop; each group needs what its name says.
#include "core/accounts/provisioning.hpp"
#include "core/app/app_state.hpp"
#include "core/app/contacts/outlook.hpp"
#include "core/base/fs.hpp"
#include "shell/notifier.hpp"
#include "shell/opener.hpp"
#include "shell/qt_keychain.hpp"
#include "shell/qt_shell.hpp"

#include <signal.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

namespace {

constexpr std::string_view kService = "it.nuvora.softphone";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(10000);
  return p.readAllStandardOutput().toStdString();
}

// Runs `f` on a worker thread, as the core's commands do.
template <class F>
auto on_worker(F f) {
  return std::async(std::launch::async, std::move(f)).get();
}

TEST(KeychainUnlocked, StoresReadsReplacesAndDeletes) {
  shell::QtKeychain kc;
  const std::string account = "sip:alice@pbx.example.it";
  ASSERT_TRUE(on_worker([&] { return kc.store(kService, account, "pässwörd 1"); }));
  auto r = on_worker([&] { return kc.read(kService, account); });
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, "pässwörd 1");

  // It is in the system keyring, where other programs see it.
  EXPECT_EQ(run("secret-tool", {"lookup", "user", QString::fromStdString(account), "server",
                                QString::fromUtf8(kService.data(), kService.size())}),
            "pässwörd 1");

  ASSERT_TRUE(kc.store(kService, account, "secondo"));  // from the GUI thread too
  EXPECT_EQ(kc.read(kService, account).value_or("?"), "secondo");

  ASSERT_TRUE(on_worker([&] { return kc.remove(kService, account); }));
  auto gone = kc.read(kService, account);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().not_found());
  EXPECT_EQ(gone.error().display(), "elemento non trovato nel portachiavi");
}

TEST(KeychainUnlocked, MissingItemsAreNotFoundNotFailures) {
  shell::QtKeychain kc;
  for (int i = 0; i < 2; ++i) {
    auto r = i == 0 ? kc.read(kService, "sip:nobody@nowhere")
                    : on_worker([&] { return kc.read(kService, "sip:nobody@nowhere"); });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().not_found()) << r.error().display();
  }
  auto d = kc.remove(kService, "sip:nobody@nowhere");
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().not_found());
  // Another service's item of the same name is not ours.
  ASSERT_TRUE(kc.store("other.service", "sip:shared@x", "altro"));
  EXPECT_TRUE(kc.read(kService, "sip:shared@x").error().not_found());
}

TEST(KeychainUnlocked, ManyThreadsAtOnceKeepTheirOwnItems) {
  shell::QtKeychain kc;
  std::vector<std::thread> threads;
  std::vector<std::string> failures(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string account = "sip:user" + std::to_string(t) + "@pbx";
      for (int round = 0; round < 3; ++round) {
        const std::string secret = "s" + std::to_string(t) + "-" + std::to_string(round);
        if (!kc.store(kService, account, secret)) failures[t] += "store ";
        auto r = kc.read(kService, account);
        if (!r || *r != secret) failures[t] += "read ";
      }
      if (!kc.remove(kService, account)) failures[t] += "remove ";
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], "") << t;
}

TEST(KeychainUnlocked, DisconnectingMicrosoft365DeletesItsRefreshTokenOnly) {
  auto kc = std::make_shared<shell::QtKeychain>();
  const std::string account = "sip:mario@pbx.example.it";
  ASSERT_TRUE(kc->store(kService, "m365-refresh-token", "rt-segreto"));
  ASSERT_TRUE(kc->store(kService, account, "password"));
  const std::filesystem::path data = std::filesystem::path(env("HOME")) / "dati-m365";
  std::filesystem::create_directories(data);
  save_outlook(data, {"mario@contoso.it", 1700000000, 1700000100});
  auto state = AppState::load(data, kc);
  state->resync_extensions = [] {};
  const QString service = QString::fromUtf8(kService.data(), kService.size());
  ASSERT_EQ(run("secret-tool", {"lookup", "user", "m365-refresh-token", "server", service}),
            "rt-segreto");

  // A synchronous command: it runs on the event loop's thread.
  ASSERT_TRUE(outlook::m365_disconnect(*state));
  EXPECT_EQ(run("secret-tool", {"lookup", "user", "m365-refresh-token", "server", service}), "");
  EXPECT_TRUE(kc->read(kService, "m365-refresh-token").error().not_found());
  EXPECT_EQ(kc->read(kService, account).value_or("?"), "password");
  EXPECT_EQ(load_outlook(data), (OutlookState{std::nullopt, std::nullopt, 1700000100}));

  // Again, with no token left to delete.
  ASSERT_TRUE(outlook::m365_disconnect(*state));
  ASSERT_TRUE(kc->remove(kService, account));
}

TEST(KeychainUnlocked, TheDeviceTokenHasItsOwnItemBesideThePasswords) {
  shell::QtKeychain kc;
  const QString service = QString::fromUtf8(kService.data(), kService.size());
  const auto lookup = [&] {
    return run("secret-tool", {"lookup", "user", "provisioning-device-token", "server", service});
  };
  EXPECT_EQ(on_worker([&] { return provisioning::token(kc); }), std::nullopt);
  ASSERT_TRUE(kc.store(kService, "sip:201@pbx.rossi.it", "pw-201"));
  ASSERT_TRUE(on_worker([&] { return provisioning::save_token(kc, "tok è/+= 1"); }));
  EXPECT_EQ(lookup(), "tok è/+= 1");
  EXPECT_EQ(on_worker([&] { return provisioning::token(kc); }), "tok è/+= 1");

  ASSERT_TRUE(provisioning::save_token(kc, "tok-2"));  // replaced, not added
  EXPECT_EQ(provisioning::token(kc), "tok-2");
  on_worker([&] {
    provisioning::forget_token(kc);
    return 0;
  });
  EXPECT_EQ(provisioning::token(kc), std::nullopt);
  EXPECT_EQ(lookup(), "");
  provisioning::forget_token(kc);  // nothing left to forget: no error
  EXPECT_EQ(kc.read(kService, "sip:201@pbx.rossi.it").value_or(""), "pw-201");
  ASSERT_TRUE(kc.remove(kService, "sip:201@pbx.rossi.it"));
}

// The keyring's daemon stops answering (stopped, as a hung one would be): each call fails
// after its wait with a text the user can act on, from any thread, and once the daemon runs
// again the keychain serves as before, the late answers to the calls given up finding no one.
TEST(KeychainUnlocked, AKeyringThatStopsAnsweringFailsAfterTheWaitThenServesAgain) {
  const pid_t daemon = static_cast<pid_t>(std::stol(env("NUVORA_TEST_KEYRING_PID")));
  shell::QtKeychain kc(std::chrono::seconds(1));
  account::AccountStore store(kc);
  account::AccountConfig c;
  c.username = "401";
  c.domain = "pbx.example.it";
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  // Whatever fails below, the daemon runs again for the tests after this one.
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{daemon};
  struct Call {
    const char* what;
    std::function<std::string()> run;
  };
  const Call calls[] = {
      {"store", [&] { return store.set_password(c, "pw-1").error().display(); }},
      {"read", [&] { return store.password(c).error().display(); }},
      {"delete", [&] { return store.delete_password(c).error().display(); }},
  };
  for (const auto& call : calls) {
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(on_worker(call.run),
              "portachiavi di sistema: non ha risposto entro 1 secondo; controlla che sia attivo "
              "e sbloccato, poi riprova")
        << call.what;
    EXPECT_LT(t.elapsed(), 5000) << call.what;
  }
  EXPECT_EQ(kc.store(kService, "sip:402@pbx.example.it", "x").error().display(),
            "non ha risposto entro 1 secondo; controlla che sia attivo e sbloccato, poi riprova")
      << "from the GUI thread too";
  ASSERT_EQ(::kill(daemon, SIGCONT), 0);
  ASSERT_TRUE(on_worker([&] { return store.set_password(c, "pw-2"); }));
  auto r = on_worker([&] { return store.password(c); });
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, std::optional<std::string>("pw-2"));
  ASSERT_TRUE(on_worker([&] { return store.delete_password(c); }));
  (void)kc.remove(kService, "sip:402@pbx.example.it");
}

TEST(KeychainMissing, TheDeviceTokenIsNotSavedAndReadsAsNone) {
  shell::QtKeychain kc;
  auto saved = provisioning::save_token(kc, "tok");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, provisioning::ProvError::Kind::Keychain);
  EXPECT_TRUE(saved.error().display().starts_with("portachiavi di sistema: "))
      << saved.error().display();
  EXPECT_EQ(provisioning::token(kc), std::nullopt);
  provisioning::forget_token(kc);
}

TEST(KeychainMissing, WithoutAServiceEveryCallFailsWithAText) {
  shell::QtKeychain kc;
  auto s = kc.store(kService, "sip:a@b", "x");
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().not_found());
  EXPECT_FALSE(s.error().display().empty());
  auto r = kc.read(kService, "sip:a@b");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().not_found()) << "a keychain that cannot be reached is not an empty one";
}

TEST(NotificationsPresent, ReachTheServiceWithTheirTextShownAsWritten) {
  shell::Notifier n;
  EXPECT_TRUE(
      on_worker([&] { return n.notify("Chiamata in arrivo", "Mario <Rossi> & C. — 0212345"); }));
  EXPECT_TRUE(n.notify("Seconda", "dal thread principale"));
  // The service received the texts, the body escaped for its markup so that it shows as
  // written; a closed notification goes into its history.
  std::string history;
  for (int i = 0; i < 50 && history.find("Seconda") == std::string::npos; ++i) {
    QThread::msleep(100);
    run("dunstctl", {"close-all"});
    history = run("dunstctl", {"history"});
  }
  EXPECT_NE(history.find("Chiamata in arrivo"), std::string::npos) << history;
  EXPECT_NE(history.find("Mario &lt;Rossi&gt; &amp; C. — 0212345"), std::string::npos) << history;
  EXPECT_NE(history.find("dal thread principale"), std::string::npos) << history;
}

TEST(NotificationsMissing, FallBackOrFail) {
  EXPECT_FALSE(shell::Notifier().notify("t", "b"));
  int fallbacks = 0;
  shell::Notifier with_balloon([&](std::string_view title, std::string_view) {
    ++fallbacks;
    return title == "t";
  });
  EXPECT_TRUE(with_balloon.notify("t", "b"));
  EXPECT_EQ(fallbacks, 1);
}

// A handler of mailto links in the user's applications folder, made the desktop's default:
// `exec` is its command line (the link is appended as %u).
void install_mailer(const std::string& exec) {
  const std::filesystem::path apps = std::filesystem::path(env("XDG_DATA_HOME")) / "applications";
  std::filesystem::create_directories(apps);
  std::ofstream(apps / "test-mailer.desktop")
      << "[Desktop Entry]\nType=Application\nName=Posta di prova\n"
      << "Exec=" << exec << " %u\n"
      << "MimeType=x-scheme-handler/mailto;\n";
  run("xdg-mime", {"default", "test-mailer.desktop", "x-scheme-handler/mailto"});
}

// A script that writes its argument to `out`, then waits `seconds` before it ends.
std::filesystem::path recording_mailer(const std::filesystem::path& out, int seconds) {
  const std::filesystem::path mailer =
      std::filesystem::path(env("HOME")) / ("mailer-" + std::to_string(seconds) + ".sh");
  std::ofstream(mailer) << "#!/bin/sh\nprintf %s \"$1\" > " << out.string() << ".part\nmv "
                        << out.string() << ".part " << out.string() << "\nsleep " << seconds
                        << "\n";
  std::filesystem::permissions(mailer, std::filesystem::perms::owner_all);
  return mailer;
}

std::string wait_for_file(const std::filesystem::path& out) {
  std::string got;
  for (int i = 0; i < 100 && got.empty(); ++i) {
    QThread::msleep(50);
    std::ifstream f(out);
    std::stringstream ss;
    ss << f.rdbuf();
    got = ss.str();
  }
  return got;
}

TEST(Opener, ASchemeWithoutAProgramFailsWithAnItalianText) {
  auto r = on_worker([] { return shell::open_url("mailto:supporto@example.it?subject=Aiuto"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), shell::no_handler_text("mailto"));
  EXPECT_FALSE(shell::open_url("senza-schema"));
}

TEST(Opener, TheSchemesProgramGetsTheLink) {
  const std::filesystem::path out = std::filesystem::path(env("HOME")) / "mail-opened.txt";
  install_mailer(recording_mailer(out, 0).string());
  const std::string url = "mailto:supporto@example.it?subject=Richiesta%20di%20aiuto&body=Ciao";
  auto r = on_worker([&] { return shell::open_url(url); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(wait_for_file(out), url);
  std::filesystem::remove(out);

  // From the event loop's thread too, as the mail command runs.
  ASSERT_TRUE(shell::open_url(url + "%0A2"));
  EXPECT_EQ(wait_for_file(out), url + "%0A2");
}

TEST(Opener, AMailProgramThatKeepsRunningHasOpenedTheLink) {
  const std::filesystem::path out = std::filesystem::path(env("HOME")) / "mail-running.txt";
  install_mailer(recording_mailer(out, 8).string());
  const std::string url = "mailto:supporto@example.it?subject=Resta%20aperto";
  auto r = on_worker([&] { return shell::open_url(url); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(wait_for_file(out), url);
}

TEST(Opener, AChosenProgramThatCannotStartIsAFailureNotASuccess) {
  // The desktop names a program for the scheme, but it is gone: the toolkit's own opener
  // would have answered "opened".
  install_mailer((std::filesystem::path(env("HOME")) / "posta-disinstallata").string());
  auto r = on_worker([] { return shell::open_url("mailto:supporto@example.it?subject=Aiuto"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), shell::not_started_text("mailto"));
}

// Keeps the event loop turning until `done` holds or `ms` have passed.
template <class F>
bool pump_until(F done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

using DialogAnswer = std::expected<std::optional<std::filesystem::path>, std::string>;

// A dialog asked for from a worker, as the core's commands do, answered at the keyboard:
// `keys` are sent once it shows.
DialogAnswer answer_dialog(bool save, const FileDialog& d, const std::vector<QStringList>& keys) {
  shell::QtShell desktop;
  std::shared_future<DialogAnswer> pending =
      std::async(std::launch::async, [&] {
        return save ? desktop.save_file_dialog(d) : desktop.open_file_dialog(d);
      }).share();
  const auto ready = [pending] {
    return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  // The GUI thread is inside the dialog until it closes, so the keys come from another one,
  // which also closes a dialog the keys left open.
  auto typist = std::async(std::launch::async, [&d, &keys, ready] {
    const QString title = QString::fromStdString(d.title);
    QString win;
    for (int i = 0; i < 200 && win.isEmpty(); ++i) {
      QThread::msleep(50);
      win = QString::fromStdString(
                run("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}))
                .trimmed()
                .split('\n')
                .first();
    }
    if (win.isEmpty()) return std::string("the dialog did not show");
    QThread::msleep(300);
    run("xdotool", {"windowfocus", "--sync", win});
    for (const auto& k : keys) {
      run("xdotool", k);
      QThread::msleep(100);
    }
    for (int i = 0; i < 100 && !ready(); ++i) QThread::msleep(50);
    if (ready()) return std::string();
    run("xdotool", {"key", "--window", win, "Escape"});
    return std::string("the dialog did not close by the keys given");
  });
  if (!pump_until(ready, 30000)) std::abort();
  EXPECT_EQ(typist.get(), "");
  return pending.get();
}

TEST(FileDialogs, AWorkerWaitsForTheUsersChoiceOrCancel) {
  const std::filesystem::path home = env("HOME");
  std::ofstream(home / "rubrica.vcf") << "BEGIN:VCARD\nEND:VCARD\n";
  const FileDialog open{"Importa contatti", {{"Contatti (CSV, vCard)", {"csv", "vcf"}}}, ""};
  auto chosen = answer_dialog(
      false, open, {{"type", (home / "rubrica.vcf").string().c_str()}, {"key", "Return"}});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, std::optional(home / "rubrica.vcf"));

  auto cancelled = answer_dialog(false, open, {{"key", "Escape"}});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, std::nullopt);

  const FileDialog save{
      "Esporta storico", {{"Cartella di lavoro Excel", {"xlsx"}}}, "storico.xlsx"};
  auto target = answer_dialog(true, save, {{"key", "Return"}});
  ASSERT_TRUE(target);
  EXPECT_EQ(*target,
            std::optional(home / "storico.xlsx"));  // the suggested name, in the home folder
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  // The tests run beside a live event loop, as the program's commands do.
  int status = 0;
  QTimer::singleShot(0, [&] {
    status = RUN_ALL_TESTS();
    QCoreApplication::exit(0);
  });
  app.exec();
  return status;
}
