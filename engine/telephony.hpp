// The thread that owns liblinphone: the core, its accounts, calls and dialog watches.
//
// Every liblinphone call happens on the thread that runs `run()`. Other threads hand work to
// it with `post()`; the loop wakes at once for queued work or when one of liblinphone's SIP
// sockets has something to read, and otherwise on a short tick for liblinphone's timers.
#pragma once

#include <linphone++/linphone.hh>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "account_line.hpp"
#include "audio_line.hpp"
#include "core/base/json.hpp"
#include "settings.hpp"
#include "wake.hpp"

struct NSSInitContextStr;

namespace telephony {

struct Options {
  std::filesystem::path dir;  // the engine directory: every file liblinphone writes stays in it
  std::string user_agent;
  std::optional<std::filesystem::path> sounds;
  settings::Settings settings;
};

struct Reply {
  bool ok = true;
  std::string data;
};

using EventSink = std::function<void(const json::Ordered&)>;

class Telephony {
 public:
  Telephony(Options opts, EventSink sink);
  ~Telephony();

  // The loop of the owning thread; returns after stop() once the core is gone.
  void run();
  // Queues work for the owning thread (callable from any thread).
  void post(std::function<void()> work);
  void stop();
  // Blocks until the core has been created (or failed to be); false on failure.
  bool wait_ready();

  // Runs one control command on the owning thread; called only there (through post()).
  Reply execute(const std::string& name, const std::optional<std::string>& params);

 private:
  struct CallRec {
    std::string id;
    std::shared_ptr<linphone::Call> call;
    std::string account_aor;  // empty for a call without account
    bool outgoing = false;
    bool connected = false;  // answered; established once the media are agreed
    bool established = false;
    bool closed = false;
    bool remote_hold = false;
    bool want_hold = false;  // what the last nvhold asked for
    // Tones the program asked for and not yet sent, in order, and when the next may go.
    std::string tones;
    std::chrono::steady_clock::time_point next_tone{};
  };
  struct AccountRec {
    account_line::AccountLine line;
    std::shared_ptr<linphone::ProxyConfig> proxy;
    std::shared_ptr<const linphone::AuthInfo> auth;
    bool removing = false;
  };
  struct Watch {
    std::string uri;  // exactly as the program sent it
    std::shared_ptr<linphone::Event> event;
    std::string via;  // the account key the subscription went through
    std::map<std::string, std::string> dialogs;
    std::string state;
    bool free_pending = false;
    bool queued = false;  // waits in to_subscribe_ for its turn
    // When to subscribe again after the server ended the subscription (or it failed).
    std::optional<std::chrono::steady_clock::time_point> retry_at;
    std::chrono::steady_clock::time_point subscribed_at{};
  };
  class Listener;
  friend class Listener;

  bool create_core();
  void destroy_core();
  void release_crypto();
  void apply_audio_settings();
  void use_hold_music();

  // Events.
  void emit(json::Ordered ev);
  void call_event(CallRec& rec, const std::string& type, const std::string& param);
  void on_call_state(const std::shared_ptr<linphone::Call>& call, linphone::Call::State state,
                     const std::string& msg);
  void on_registration(const std::shared_ptr<linphone::ProxyConfig>& proxy,
                       linphone::RegistrationState state, const std::string& msg);
  void on_dtmf(const std::shared_ptr<linphone::Call>& call, int dtmf);
  void on_transfer_state(const std::shared_ptr<linphone::Call>& call, linphone::Call::State state);
  void after_round();
  // Sends the next queued tone of each call whose pause since the last one is over.
  void send_tones();
  void on_notify(const std::shared_ptr<linphone::Event>& ev,
                 const std::shared_ptr<const linphone::Content>& body);
  void on_subscription_state(const std::shared_ptr<linphone::Event>& ev,
                             linphone::SubscriptionState state);
  void ext_state(Watch& w, const std::string& state);
  void retry_later(Watch& w, std::chrono::seconds delay);
  // Ends a watch's subscription; one the server has not answered yet ends once it has.
  void end_subscription(Watch& w);
  // The watch whose subscription `ev` is, if any.
  Watch* watch_of(const std::shared_ptr<linphone::Event>& ev);
  // Lets go of a watch's subscription object (ended, failed or handed to closing_).
  void forget_event(Watch& w);
  // Puts a watch without subscription in line to subscribe.
  void want_subscription(Watch& w);
  // Subscribes the watches in line while few SUBSCRIBEs wait for the server's answer.
  void pump_subscriptions();

  // Lookups.
  CallRec* find_call(const std::string& id);
  CallRec* record_of(const std::shared_ptr<linphone::Call>& call);
  AccountRec* find_account(const std::string& aor);
  AccountRec* account_of(const std::shared_ptr<linphone::ProxyConfig>& proxy);
  AccountRec* account_called(const std::shared_ptr<const linphone::Address>& to);
  AccountRec* account_addressed(const std::string& request_uri);
  std::string account_of_new_call(const std::shared_ptr<linphone::Call>& call);
  static std::string call_id_of(const std::shared_ptr<linphone::Call>& call);
  // Whether the call is established, making it so (and telling it) on the first state after
  // the answer; an answer without a common codec ends the call instead.
  bool established(CallRec& rec);
  AccountRec* account_for_domain(const std::string& domain, bool registered);
  std::shared_ptr<linphone::Address> address(const std::string& uri);
  // A SIP URI from a command, or none when it is not one.
  std::shared_ptr<linphone::Address> target(const std::string& uri);
  void use_codecs(const std::vector<std::string>& names);

  // Commands (commands.cpp).
  Reply cmd_nvua(const std::string& p);
  Reply cmd_uadel(const std::string& p);
  Reply cmd_uadelall();
  Reply cmd_nvdial(const std::string& p);
  Reply cmd_dial(const std::string& p);
  Reply place_call(AccountRec* acc, const std::string& uri);
  Reply cmd_accept(const std::string& p);
  Reply cmd_hangup(const std::string& p);
  Reply cmd_nvhold(const std::string& p);
  Reply cmd_nvmohfile(const std::string& p);
  Reply cmd_nvmute(const std::string& p);
  Reply cmd_nvdtmf(const std::string& p);
  Reply cmd_nvblind(const std::string& p);
  Reply cmd_nvxfer(const std::string& p);
  Reply cmd_nvdeflect(const std::string& p);
  Reply cmd_nvwatch(const std::string& p);
  Reply cmd_nvunwatch(const std::string& p);
  Reply cmd_nvdevices();
  Reply cmd_audio(const std::string& p, bool source);
  Reply cmd_nvvolume(const std::string& p);
  void subscribe(Watch& w);
  void steer_hold(CallRec& rec);
  void steer_later(const std::string& id);
  void remove_account(AccountRec& acc);

  Options opts_;
  EventSink sink_;

  std::mutex mu_;
  std::condition_variable ready_cv_;
  wake::Waiter waiter_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::optional<bool> ready_;

  // Owned by the core thread only.
  // NSS, which SRTP's ciphers run on, kept open while the core lives (see create_core).
  NSSInitContextStr* crypto_ = nullptr;
  std::shared_ptr<linphone::Core> core_;
  std::shared_ptr<Listener> listener_;
  std::map<std::string, CallRec> calls_;        // by our call id
  std::map<std::string, AccountRec> accounts_;  // by lower-cased address of record
  std::vector<std::string> account_order_;      // in the order they were added
  std::map<std::string, Watch> watches_;        // by the watched address
  // The watched address of each subscription, by liblinphone's event object: a PBX's
  // thousand NOTIFYs each find their watch at once.
  std::unordered_map<const void*, std::string> watch_of_;
  // Subscriptions of dropped watches that wait for the server's first answer to be ended.
  std::unordered_map<const void*, std::shared_ptr<linphone::Event>> closing_;
  // Watches in line to subscribe, and the SUBSCRIBEs the server has not answered yet (with
  // when each went out): a thousand sent at once overrun the server, and those it loses come
  // back as failures that subscribe again.
  std::deque<std::string> to_subscribe_;
  std::unordered_map<const void*, std::chrono::steady_clock::time_point> unanswered_;
  // Watches whose first answer came without a NOTIFY body, and when failed ones try again.
  std::vector<std::string> free_pending_;
  std::multimap<std::chrono::steady_clock::time_point, std::string> retries_;
  std::filesystem::path moh_;  // the hold music now in use
  audio_line::Spec source_, player_, alert_;
  std::string default_in_, default_out_;  // liblinphone's own defaults at start
  bool files_mode_ = false;               // no sound device of the wanted driver
  std::uint32_t volume_ = 100;
};

}  // namespace telephony
