// The support portal's records: read by name and by position from an answer's text, every
// fault wording, internal messages, and the compact JSON the page receives.
#include "core/support/records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace support;

// "ok {page JSON}" or "fault {description}"; the page's text written as it goes is the same.
template <class T>
std::string read_as(std::string_view body, RecordReader<T> reader) {
  // A refused body returns here with the error's display text, so a row that expects "fault ..."
  // pins the wording itself and nothing is serialised for it.
  auto r = read_answer(body, reader);
  if (!r) return "fault " + r.error().display();
  const std::string page = json::dump(to_json(*r));
  // Decided at compile time from T: a record with a to_text overload must write the same bytes as
  // the dumped to_json value, while one without it still compiles and skips the comparison.
  if constexpr (requires { to_text(*r); }) {
    EXPECT_EQ(to_text(*r), page);
  }
  return "ok " + page;
}

std::string ticket(std::string_view body) { return read_as<Ticket>(body, read_ticket); }
std::string tickets(std::string_view body) {
  return read_as<std::vector<Ticket>>(body, read_tickets);
}
std::string thread(std::string_view body) { return read_as<TicketDetail>(body, parse); }
std::string created(std::string_view body) { return read_as<Created>(body, read_created); }
// Flattens the settings by hand as on or off, email and name with a bar between them, so empty
// fields stay visible: "{}" reads as "ok off||".
std::string info(std::string_view body) {
  auto r = read_answer<SupportInfo>(body, read_info);
  if (!r) return "fault " + r.error().display();
  return "ok " + std::string(r->enabled ? "on" : "off") + "|" + r->email + "|" + r->name;
}

// The ticket members that follow the id, at their defaults and in output order. It has no leading
// comma and no closing brace, so each expectation adds the comma after its id and then either "}"
// or the thread's remaining members.
const std::string kDefaults =
    R"("codice":"","oggetto":"","stato":"","priorita":"","n_messaggi":0,"creato_il":null,)"
    R"("aggiornato_il":null)";

// Only the id is required of a ticket; the other fields fall back to their defaults when absent.
// Absent and null differ, though: a null codice is a fault, while a null creato_il is accepted.
TEST(SupportRecords, TicketsByNameAndByPosition) {
  struct Case {
    std::string body;
    std::string want;
  };
  // 18446744073709551615 is the largest u64. One more no longer fits an integer and is met as a
  // floating point number, hence "invalid type", whereas -1 is still an integer and gives "invalid
  // value". Names match by exact case, so "Id" is dropped as unknown and "ID" leaves the id
  // missing. Unknown members are tolerated in an object, but a ninth element in an array is a
  // fault.
  const Case cases[] = {
      // By name: every field, in any order; members of no record are dropped.
      {R"({"aggiornato_il":"2024-05-06T10:00:00Z","id":42,"codice":"T-42","oggetto":"Audio",)"
       R"("stato":"in_lavorazione","priorita":"alta","n_messaggi":3,"creato_il":null,)"
       R"("assegnatario":"Luca","Id":7})",
       R"(ok {"id":42,"codice":"T-42","oggetto":"Audio","stato":"in_lavorazione",)"
       R"("priorita":"alta","n_messaggi":3,"creato_il":null,"aggiornato_il":"2024-05-06T10:00:00Z"})"},
      {R"({"id":7})", R"(ok {"id":7,)" + kDefaults + "}"},
      {R"({"id":18446744073709551615})", R"(ok {"id":18446744073709551615,)" + kDefaults + "}"},
      // A name given twice keeps its last value.
      {R"({"id":1,"id":2})", R"(ok {"id":2,)" + kDefaults + "}"},
      // By position, trailing fields at their defaults.
      {"[7]", R"(ok {"id":7,)" + kDefaults + "}"},
      {R"([9,"T-9","Oggetto","nuovo","media",1,"2024-01-01",null])",
       R"(ok {"id":9,"codice":"T-9","oggetto":"Oggetto","stato":"nuovo","priorita":"media",)"
       R"("n_messaggi":1,"creato_il":"2024-01-01","aggiornato_il":null})"},
      // Faults, in the reader's words.
      {R"({"codice":"T-1"})", "fault missing field `id`"},
      {R"({"ID":5})", "fault missing field `id`"},
      {R"({"id":"42"})", R"(fault invalid type: string "42", expected u64)"},
      {R"({"id":42.0})", "fault invalid type: floating point `42.0`, expected u64"},
      {R"({"id":4e1})", "fault invalid type: floating point `40.0`, expected u64"},
      {R"({"id":-1})", "fault invalid value: integer `-1`, expected u64"},
      {R"({"id":18446744073709551616})",
       "fault invalid type: floating point `18446744073709551616.0`, expected u64"},
      {R"({"id":true})", "fault invalid type: boolean `true`, expected u64"},
      {R"({"id":null})", "fault invalid type: null, expected u64"},
      {R"({"id":1,"codice":null})", "fault invalid type: null, expected a string"},
      {R"({"id":1,"n_messaggi":[]})", "fault invalid type: sequence, expected u64"},
      {R"({"id":1,"creato_il":{}})", "fault invalid type: map, expected a string"},
      {"[]", "fault invalid length 0, expected struct Ticket with 8 elements"},
      {R"([1,"","","","",0,null,null,"nono"])",
       "fault invalid length 9, expected fewer elements in array"},
      {"null", "fault invalid type: null, expected struct Ticket"},
      {"7", "fault invalid type: integer `7`, expected struct Ticket"},
      {R"("T-1")", R"(fault invalid type: string "T-1", expected struct Ticket)"},
      // Members are met in ascending order of their names: the first fault there decides.
      {R"({"stato":1,"codice":2})", "fault invalid type: integer `2`, expected a string"},
  };
  // The body is printed with a mismatch because EXPECT_EQ lets the loop go on, and several rows
  // share the same expected text.
  for (const auto& c : cases) EXPECT_EQ(ticket(c.body), c.want) << c.body;
}

TEST(SupportRecords, AListFailsWholeOnOneBadTicket) {
  EXPECT_EQ(tickets("[]"), "ok []");
  // Elements of one list may mix the named and the positional form, and they keep the order of the
  // answer: 2 stays before 1.
  EXPECT_EQ(tickets(R"([{"id":2},[1]])"),
            R"(ok [{"id":2,)" + kDefaults + R"(},{"id":1,)" + kDefaults + "}]");
  // The first ticket is good, yet the result is the fault alone: no partial list is returned.
  EXPECT_EQ(tickets(R"([{"id":2},{"codice":"T-3"}])"), "fault missing field `id`");
  EXPECT_EQ(tickets(R"({"id":2})"), "fault invalid type: map, expected a sequence");
  EXPECT_EQ(tickets("null"), "fault invalid type: null, expected a sequence");
  // The text is four characters long and ends inside the list, hence column 4. The syntax fault
  // wins over the elements, which as bare integers would be refused as tickets too.
  EXPECT_EQ(tickets("[1,2"), "fault EOF while parsing a list at line 1 column 4");
}

TEST(SupportRecords, AThreadIsReadFromItsOwnMembersFirst) {
  // Used in both the input and the expected output, so its members must stay in the order to_json
  // writes them. The dates "c" and "a" show that date strings pass through without being parsed.
  const std::string ticket_part =
      R"("id":5,"codice":"T-5","oggetto":"Linea","stato":"chiuso","priorita":"media",)"
      R"("n_messaggi":3,"creato_il":"c","aggiornato_il":"a")";
  // Three messages in three forms: by name, by position and an empty array. Unlike a ticket, a
  // message has no required field, so the empty array gives one with every default.
  const std::string messages =
      R"([{"id":1,"autore_tipo":"cliente","autore_nome":null,"testo":"Non sento","interno":false,)"
      R"("creato_il":"t1"},[2,"operatore","Luca","nota",true,"t2"],[]])";
  // The ticket's members lie at the same level as the thread's own, not in a nested object.
  // note_interne belongs to neither and must not reach the output.
  auto d = read_answer<TicketDetail>(
      "{" + ticket_part + R"(,"descrizione":"Da ieri","riapribile_fino":"2024-06-01",)" +
          R"("messaggi":)" + messages + R"(,"note_interne":"x"})",
      parse);
  ASSERT_TRUE(d) << d.error().display();
  // Fatal on purpose: the checks below index the list up to element 2.
  ASSERT_EQ(d->messaggi.size(), 3u);
  EXPECT_EQ(d->messaggi[1],
            (Message{2, "operatore", std::string("Luca"), "nota", true, std::string("t2")}));
  EXPECT_EQ(d->messaggi[2], Message{});
  EXPECT_EQ(json::dump(to_json(*d)),
            "{" + ticket_part + R"(,"descrizione":"Da ieri","riapribile_fino":"2024-06-01",)" +
                R"("messaggi":[{"id":1,"autore_tipo":"cliente","autore_nome":null,)" +
                R"("testo":"Non sento","interno":false,"creato_il":"t1"},)" +
                R"({"id":2,"autore_tipo":"operatore","autore_nome":"Luca","testo":"nota",)" +
                R"("interno":true,"creato_il":"t2"},)" +
                R"({"id":0,"autore_tipo":"","autore_nome":null,"testo":"","interno":false,)" +
                R"("creato_il":null}]})");

  // Only the staff's notes go; the count stays as the portal gave it.
  const TicketDetail shown = d->public_only();
  // Of the three messages only the second has interno set, so the first and third remain, in
  // order. n_messaggi still says 3, so it can't be used as the length of the filtered list.
  ASSERT_EQ(shown.messaggi.size(), 2u);
  EXPECT_EQ(shown.messaggi[0].testo, "Non sento");
  EXPECT_EQ(shown.messaggi[1], Message{});
  EXPECT_EQ(shown.ticket.n_messaggi, 3u);
  // Works on a copy, with every message marked internal: the filter then leaves an empty list.
  TicketDetail all_internal = *d;
  for (auto& m : all_internal.messaggi) m.interno = true;
  EXPECT_TRUE(all_internal.public_only().messaggi.empty());

  struct Case {
    std::string body;
    std::string want;
  };
  // Continues kDefaults, so it starts with a comma and carries the closing brace of the whole
  // object.
  const std::string thread_defaults = R"(,"descrizione":"","riapribile_fino":null,"messaggi":[]})";
  // An absent messaggi becomes an empty list, but null is refused. Booleans are strict: neither
  // "true" in quotes nor 1 passes. A message has six fields, so seven elements are too many. The
  // thread itself is read only from an object: [5] is a fault here, though [7] is a valid ticket.
  const Case cases[] = {
      {R"({"id":3})", R"(ok {"id":3,)" + kDefaults + thread_defaults},
      {R"({"id":3,"messaggi":null})", "fault invalid type: null, expected a sequence"},
      {R"({"id":3,"messaggi":{}})", "fault invalid type: map, expected a sequence"},
      {R"({"id":3,"messaggi":[{"interno":"true"}]})",
       R"(fault invalid type: string "true", expected a boolean)"},
      {R"({"id":3,"messaggi":[{"interno":1}]})",
       "fault invalid type: integer `1`, expected a boolean"},
      {R"({"id":3,"messaggi":[[1,"",null,"",false,null,"x"]]})",
       "fault invalid length 7, expected fewer elements in array"},
      {R"({"id":3,"messaggi":[null]})", "fault invalid type: null, expected struct Message"},
      {R"({"id":3,"descrizione":null})", "fault invalid type: null, expected a string"},
      {R"({"id":3,"riapribile_fino":5})", "fault invalid type: integer `5`, expected a string"},
      {R"({"descrizione":"senza numero"})", "fault missing field `id`"},
      // The thread's own members are read before the ticket's: their fault comes first.
      {R"({"codice":null,"messaggi":null})", "fault invalid type: null, expected a sequence"},
      {R"({"aggiornato_il":1,"descrizione":2})",
       "fault invalid type: integer `2`, expected a string"},
      {R"([5])", "fault invalid type: sequence, expected struct TicketDetail"},
      {"null", "fault invalid type: null, expected struct TicketDetail"},
  };
  for (const auto& c : cases) EXPECT_EQ(thread(c.body), c.want) << c.body;
}

TEST(SupportRecords, TheAnswerToANewTicketAndTheSettings) {
  struct Case {
    std::string body;
    std::string want;
  };
  // No field is required here: an absent member, a null one and a missing trailing element all
  // come out as null, so even "{}" and "[]" are accepted. A fourth element is still a fault, as is
  // a negative id.
  const Case new_ticket[] = {
      {R"({"id":12,"codice":"T-12","stato":"nuovo","link":"x"})",
       R"(ok {"id":12,"codice":"T-12","stato":"nuovo"})"},
      {"{}", R"(ok {"id":null,"codice":null,"stato":null})"},
      {R"({"id":null,"codice":null})", R"(ok {"id":null,"codice":null,"stato":null})"},
      {"[]", R"(ok {"id":null,"codice":null,"stato":null})"},
      {R"([12,"T-12"])", R"(ok {"id":12,"codice":"T-12","stato":null})"},
      {R"([1,"a","b","c"])", "fault invalid length 4, expected fewer elements in array"},
      {R"({"id":-3})", "fault invalid value: integer `-3`, expected u64"},
      {"null", "fault invalid type: null, expected struct Created"},
      {"true", "fault invalid type: boolean `true`, expected struct Created"},
  };
  for (const auto& c : new_ticket) EXPECT_EQ(created(c.body), c.want) << c.body;

  // Absent settings mean disabled with empty strings, but email and name can't be null. The
  // positional order is enabled, email, name, so [true] sets only the switch.
  const Case settings[] = {
      {R"({"enabled":true,"email":"help@rossi.it","name":"Rossi","piano":"oro"})",
       "ok on|help@rossi.it|Rossi"},
      {"{}", "ok off||"},
      {"[true]", "ok on||"},
      {R"([false,"a@b.it","Rossi"])", "ok off|a@b.it|Rossi"},
      {R"({"email":null})", "fault invalid type: null, expected a string"},
      {R"({"name":null})", "fault invalid type: null, expected a string"},
      {R"({"enabled":"true"})", R"(fault invalid type: string "true", expected a boolean)"},
      {"null", "fault invalid type: null, expected struct SupportInfo"},
      {R"("x")", R"(fault invalid type: string "x", expected struct SupportInfo)"},
  };
  for (const auto& c : settings) EXPECT_EQ(info(c.body), c.want) << c.body;
}

// The initialisers follow the struct's field order, which is also the order of the expected JSON.
// An error that isn't set is written as null, not left out, so the page finds the same members
// each time.
TEST(SupportRecords, TheSupportViewHasEveryMemberInOrder) {
  SupportView v{true,         false,         "help@rossi.it", "Rossi", "supporto@nuvora.it",
                std::nullopt, "Nuvora 0.6.3"};
  EXPECT_EQ(json::dump(to_json(v)),
            R"({"via_portal":true,"enabled":false,"email":"help@rossi.it","name":"Rossi",)"
            R"("support_email":"supporto@nuvora.it","error":null,"tech":"Nuvora 0.6.3"})");
  v.error = "ticket non trovato";
  EXPECT_EQ(to_json(v)["error"], "ticket non trovato");
  // An empty list must dump as an array, not as null.
  EXPECT_EQ(json::dump(to_json(std::vector<Ticket>{})), "[]");
}

}  // namespace
