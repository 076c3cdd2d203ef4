// Account rules: the character rule, one account's settings, whole lists, names and ids.
#include "core/accounts/account.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using account::AccountConfig;
using account::AccountEntry;
using account::Accounts;
using account::SrtpMode;
using account::Transport;

// Flattens a Result into one string, so a table row can hold either "ok" or the exact error text.
// A success value is dropped.
template <class T>
std::string outcome(const account::Result<T>& r) {
  return r ? std::string("ok") : r.error().display();
}

// The default domain passes validation, so a row that gives only a user can fail only through that
// user.
AccountConfig config(std::string user, std::string domain = "example.com") {
  AccountConfig c;
  c.username = std::move(user);
  c.domain = std::move(domain);
  return c;
}

// Sets the id and the address only. Enabled, managed and label keep their defaults, and the id is
// not checked here, so tests can pass an empty or repeated one.
AccountEntry entry(std::string id, std::string user, std::string domain = "example.com") {
  AccountEntry e;
  e.id = std::move(id);
  e.config = config(std::move(user), std::move(domain));
  return e;
}

TEST(AccountCheckToken, RefusedCharactersAndTheirNames) {
  struct Case {
    // A std::string and not a C string, because the row with a NUL holds three bytes and a C
    // string would end after the "a".
    std::string value;
    std::string want;
  };
  // Whitespace of any kind here is reported by the word «spazio», while other refused characters
  // are shown as they are. U+0085 is both a control character and whitespace and gets the word;
  // U+0090 is only a control character and is shown raw. The literal with \x07 is split because
  // "b" is a hex digit and would otherwise be read as part of the escape.
  const Case cases[] = {
      {"", "Il campo «Dominio» è obbligatorio"},
      {"pbx.example.com", "ok"},
      {"a b", "Il campo «Dominio» contiene un carattere non ammesso: «spazio»"},
      {" ab", "Il campo «Dominio» contiene un carattere non ammesso: «spazio»"},
      {"ab ", "Il campo «Dominio» contiene un carattere non ammesso: «spazio»"},
      {"a\tb", "Il campo «Dominio» contiene un carattere non ammesso: «spazio»"},
      {"a\u00A0b", "Il campo «Dominio» contiene un carattere non ammesso: «spazio»"},
      {"a\u0085b", "Il campo «Dominio» contiene un carattere non ammesso: «spazio»"},
      {"a\u3000b", "Il campo «Dominio» contiene un carattere non ammesso: «spazio»"},
      {"a;b", "Il campo «Dominio» contiene un carattere non ammesso: «;»"},
      {"a,b", "Il campo «Dominio» contiene un carattere non ammesso: «,»"},
      {"a\"b", "Il campo «Dominio» contiene un carattere non ammesso: «\"»"},
      {"a<b", "Il campo «Dominio» contiene un carattere non ammesso: «<»"},
      {"a>b", "Il campo «Dominio» contiene un carattere non ammesso: «>»"},
      {"a\x07"
       "b",
       "Il campo «Dominio» contiene un carattere non ammesso: «\x07»"},
      {std::string("a\0b", 3),
       std::string("Il campo «Dominio» contiene un carattere non ammesso: «") +
           std::string(1, '\0') + "»"},
      {"a\u0090b", "Il campo «Dominio» contiene un carattere non ammesso: «\u0090»"},
      {"a\x7F", "Il campo «Dominio» contiene un carattere non ammesso: «\x7F»"},
      // The first refused character decides.
      {"a;b c", "Il campo «Dominio» contiene un carattere non ammesso: «;»"},
      {"a b;c", "Il campo «Dominio» contiene un carattere non ammesso: «spazio»"},
      // What stays allowed.
      {"ùser=1?x&y:5060/é'[]", "ok"},
  };
  for (const auto& c : cases) {
    auto r = account::check_token("Dominio", c.value);
    EXPECT_EQ(outcome(r), c.want) << c.value;
    if (!r) {
      EXPECT_EQ(r.error().kind, account::AccountError::Kind::Invalid);
    }
  }
}

// Several rows break two rules at once, and the expected text then tells which check runs first.
// Together they fix the user before the domain, the authentication user before the proxy, and the
// proxy's characters before the SRTP rule.
TEST(AccountValidate, OneAccountFirstFailureDecides) {
  struct Case {
    const char* what;
    AccountConfig cfg;
    const char* want;
  };
  // Starts from an account that passes and applies one change to a fresh copy, so the outcome of a
  // row comes from that change alone and rows cannot affect each other.
  auto with = [](auto change) {
    AccountConfig c = config("bob");
    change(c);
    return c;
  };
  // The length rows count the suffix too: 196 letters plus the four bytes of ".com" make 200,
  // which still passes, and 197 make 201, which does not. With 250 letters and a ";" both rules
  // are broken, and the character is reported, so characters are checked before length.
  const Case cases[] = {
      {"plain", config("bob"), "ok"},
      {"empty user before domain", config("", "a b"), "Il campo «Utente» è obbligatorio"},
      {"user with space", config("bob smith"),
       "Il campo «Utente» contiene un carattere non ammesso: «spazio»"},
      {"empty domain", config("bob", ""), "Il campo «Dominio» è obbligatorio"},
      // Else the engine would register at the host after the "@", as a user holding the rest.
      {"domain with a user part", config("201", "pbx.example.it@203.0.113.9"),
       "Il campo «Dominio» contiene un carattere non ammesso: «@»"},
      {"proxy with a user part", with([](auto& c) { c.outbound_proxy = "sip:x@203.0.113.9"; }),
       "Il campo «Outbound proxy» contiene un carattere non ammesso: «@»"},
      {"user and auth user may hold an at sign", with([](auto& c) {
         // The same "@" that is refused in the domain and the proxy must pass in these two fields.
         c.username = "mario@example.it";
         c.auth_user = "mario@example.it";
       }),
       "ok"},
      {"auth user empty passes", with([](auto& c) { c.auth_user = ""; }), "ok"},
      {"auth user comma", with([](auto& c) { c.auth_user = "a,b"; }),
       "Il campo «Utente di autenticazione» contiene un carattere non ammesso: «,»"},
      {"proxy empty passes", with([](auto& c) { c.outbound_proxy = ""; }), "ok"},
      {"proxy comma", with([](auto& c) { c.outbound_proxy = "p,x"; }),
       "Il campo «Outbound proxy» contiene un carattere non ammesso: «,»"},
      {"auth user before proxy", with([](auto& c) {
         // Both fields are wrong here; the message names the one checked first.
         c.auth_user = "a;";
         c.outbound_proxy = "p,";
       }),
       "Il campo «Utente di autenticazione» contiene un carattere non ammesso: «;»"},
      {"srtp optional over tcp", with([](auto& c) {
         // Optional encryption needs TLS just as mandatory encryption does. The row after this one
         // leaves the transport at its default, which must therefore count as not TLS.
         c.srtp = SrtpMode::Optional;
         c.transport = Transport::Tcp;
       }),
       "La cifratura audio (SRTP) richiede il trasporto TLS"},
      {"srtp mandatory over udp", with([](auto& c) { c.srtp = SrtpMode::Mandatory; }),
       "La cifratura audio (SRTP) richiede il trasporto TLS"},
      {"srtp mandatory over tls", with([](auto& c) {
         c.srtp = SrtpMode::Mandatory;
         c.transport = Transport::Tls;
       }),
       "ok"},
      {"srtp off over tcp", with([](auto& c) { c.transport = Transport::Tcp; }), "ok"},
      {"fields before srtp", with([](auto& c) {
         // The transport stays at its default, so the SRTP rule is broken as well, yet the space
         // in the proxy is what gets reported.
         c.srtp = SrtpMode::Optional;
         c.outbound_proxy = "a b";
       }),
       "Il campo «Outbound proxy» contiene un carattere non ammesso: «spazio»"},
      {"display name never looked at", with([](auto& c) { c.display_name = "<\"; ,>"; }), "ok"},
      // Every address the account dials holds its domain; one that leaves no room for a number
      // is refused here, once, rather than at every call.
      {"domain of 200 bytes", config("bob", std::string(196, 'p') + ".com"), "ok"},
      {"domain of 201 bytes", config("bob", std::string(197, 'p') + ".com"),
       "Il dominio è troppo lungo (più di 200 byte)"},
      {"domain of 250 bytes", config("bob", std::string(250, 'p')),
       "Il dominio è troppo lungo (più di 200 byte)"},
      {"a long domain's characters first", config("bob", std::string(250, 'p') + ";"),
       "Il campo «Dominio» contiene un carattere non ammesso: «;»"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.cfg.validate()), c.want) << c.what;
}

TEST(AccountValidate, WholeLists) {
  struct Case {
    const char* what;
    std::vector<AccountEntry> list;
    const char* want;
  };
  std::vector<AccountEntry> eight, nine;
  // Ids and users are all distinct, so the number of entries is the only thing that can separate
  // the list of eight from the list of nine.
  for (int i = 0; i < 8; ++i)
    eight.push_back(entry("id" + std::to_string(i), "u" + std::to_string(i)));
  nine = eight;
  nine.push_back(entry("id8", "u8"));
  nine[0].config.username = "";  // the limit comes before any entry is looked at

  // The two addresses differ only in letter case, in the user and in the domain, and still
  // collide. The message spells the address as the later entry does and names the earlier one.
  auto disabled_dup = std::vector{entry("a", "bob"), entry("b", "BOB", "Example.COM")};
  // A disabled account still occupies its address.
  disabled_dup[0].enabled = false;
  // The padding must be gone from the message, which shows «Ufficio».
  disabled_dup[0].label = "  Ufficio ";
  auto managed_dup = std::vector{entry("portale", "bob"), entry("b", "bob")};
  managed_dup[0].managed = true;
  // With no label set, the display name is what the message uses to name the earlier entry.
  managed_dup[0].config.display_name = "Centralino";
  // The id is empty and the user holds a space; the user's error must win.
  auto bad_user_and_id = std::vector{entry("", "a b")};

  // In the row with the repeated id "x", the second entry also has a bad user, and that is
  // reported before the repeated id. In the last row "U" matches the first entry, which has
  // neither label nor display name, so it is named by its user, "u".
  const Case cases[] = {
      {"empty", {}, "ok"},
      {"eight", eight, "ok"},
      {"nine", nine, "Al massimo 8 account"},
      {"empty id", {entry("", "bob")}, "Identificativo dell'account non valido"},
      {"same id", {entry("x", "a"), entry("x", "b")}, "Identificativo dell'account non valido"},
      {"ids differ in case", {entry("x", "a"), entry("X", "b")}, "ok"},
      {"user checked before id", bad_user_and_id,
       "Il campo «Utente» contiene un carattere non ammesso: «spazio»"},
      {"same address ignoring case, disabled first", disabled_dup,
       "L'account sip:BOB@Example.COM è già configurato («Ufficio»)"},
      {"managed takes part", managed_dup,
       "L'account sip:bob@example.com è già configurato («Centralino»)"},
      {"entry checked whole before the next",
       {entry("x", "bob"), entry("x", "a;b")},
       "Il campo «Utente» contiene un carattere non ammesso: «;»"},
      {"first earlier match named",
       {entry("a", "u"), entry("b", "v"), entry("c", "U")},
       "L'account sip:U@example.com è già configurato («u»)"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(Accounts::validate(c.list)), c.want) << c.what;
}

// The label is tried first, then the display name, then the user. A candidate that is blank after
// trimming is skipped, and if all three are blank the name is empty.
TEST(AccountEntryName, FirstNonBlankTrimmed) {
  struct Case {
    const char* label;
    const char* display;
    const char* user;
    const char* want;
  };
  // Trimming covers Unicode whitespace: a label of one U+00A0 counts as blank, and the display
  // name loses its tab and U+3000 but keeps the space between its words.
  const Case cases[] = {
      {"  ", "", "bob", "bob"},
      {"  Ufficio  ", "Mario", "bob", "Ufficio"},
      {"\u00A0", "\tMario Rossi\u3000", "bob", "Mario Rossi"},
      {"", "", " bob ", "bob"},
      {" ", " ", " ", ""},
  };
  for (const auto& c : cases) {
    AccountEntry e = entry("x", c.user);
    e.label = c.label;
    e.config.display_name = c.display;
    EXPECT_EQ(e.name(), c.want) << c.label << "|" << c.display << "|" << c.user;
  }
}

TEST(AccountNewId, EightHexDigitsNeverTakenNorReserved) {
  std::vector<AccountEntry> list;
  // Each id is drawn against the entries added so far, which is how new_id learns what is taken.
  for (int i = 0; i < 7; ++i)
    list.push_back(entry(Accounts::new_id(list), "u" + std::to_string(i)));
  // A set drops repeats, so equal sizes below mean that the ids are all different.
  std::set<std::string> seen;
  for (const auto& e : list) {
    ASSERT_EQ(e.id.size(), 8u);
    EXPECT_EQ(e.id.find_first_not_of("0123456789abcdef"), std::string::npos) << e.id;
    EXPECT_NE(e.id, "portale");
    seen.insert(e.id);
  }
  EXPECT_EQ(seen.size(), list.size());
  EXPECT_TRUE(Accounts::validate(list));
}

TEST(AccountConfigEquality, EveryFieldCounts) {
  const AccountConfig base = config("bob");
  EXPECT_EQ(base, config("bob"));
  // The copy is reset from base before each change, so every inequality rests on a single field.
  AccountConfig other = base;
  // Equality is sensitive to letter case, unlike the duplicate address check on lists.
  other.domain = "Example.com";
  EXPECT_NE(base, other);
  other = base;
  other.outbound_proxy = "";
  EXPECT_NE(base, other);  // absent differs from empty
  other = base;
  other.auth_user = "";
  EXPECT_NE(base, other);
  other = base;
  other.pbx = true;
  EXPECT_NE(base, other);
  other = base;
  other.regint = 0;
  EXPECT_NE(base, other);
}

// The result is a pointer to an entry, null when no account is enabled, so callers must test it
// before use.
TEST(AccountEffectiveDefault, StoredWhenEnabledElseFirstEnabled) {
  Accounts a;
  EXPECT_EQ(a.effective_default(), nullptr);
  a.list = {entry("a", "u1"), entry("b", "u2"), entry("c", "u3")};
  // With the first entry disabled, the fallback has to skip it and give "b".
  a.list[0].enabled = false;
  EXPECT_EQ(a.effective_default()->id, "b");  // no default stored
  // "c" is not the first enabled entry, so getting it shows that the stored id was followed.
  a.default_id = "c";
  EXPECT_EQ(a.effective_default()->id, "c");
  a.default_id = "a";  // disabled
  EXPECT_EQ(a.effective_default()->id, "b");
  // An id that matches no entry falls back just like a disabled one.
  a.default_id = "gone";
  EXPECT_EQ(a.effective_default()->id, "b");
  for (auto& e : a.list) e.enabled = false;
  EXPECT_EQ(a.effective_default(), nullptr);
}

// Invalid input is shown as it is; the other kinds put a prefix in front that tells where the
// failure came from.
TEST(AccountErrorDisplay, KindsWrapTheirText) {
  using account::AccountError;
  EXPECT_EQ(AccountError::invalid("x").display(), "x");
  EXPECT_EQ(AccountError::keychain({keychain::KeychainError::Kind::Failure, "locked"}).display(),
            "portachiavi di sistema: locked");
  EXPECT_EQ(AccountError::io(std::make_error_code(std::errc::permission_denied)).display(),
            "file di configurazione: Permission denied");
  // The position is given as line, then column.
  EXPECT_EQ(AccountError::json(json::Error{"expected value", json::Pos{2, 3}}).display(),
            "configurazione non leggibile: expected value at line 2 column 3");
}

}  // namespace
