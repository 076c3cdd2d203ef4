// The vCard reader: lines, unfolding, quoted-printable, escapes, properties and cards.
#include "core/contacts/vcard.hpp"

#include <gtest/gtest.h>

#include "core/contacts/contacts_summary.hpp"

namespace {

using test_support::summaries;
using Cards = std::vector<std::string>;

// A card around `lines` (LF line breaks).
std::string card(const std::string& lines) { return "BEGIN:VCARD\n" + lines + "END:VCARD\n"; }

// Properties gather between BEGIN and END, and a contact comes out only at END, if it has a name
// or a company. That is why an open card gives nothing and a card with only phones is dropped.
TEST(Vcard, CardsAndProperties) {
  struct Case {
    const char* what;
    // The whole input and not just the inside of a card, since some rows need text around the
    // cards or a card that never closes.
    std::string text;
    Cards want;
  };
  const Case cases[] = {
      {"several cards, lines outside them ignored",
       "FN:Fuori\nBEGIN:VCARD\nFN:Uno\nEND:VCARD\nFN:Tra\n" + card("FN:Due\n") + "FN:Dopo\n",
       {"Uno |  |  |  | ", "Due |  |  |  | "}},
      {"letter case of BEGIN, END and their value",
       "begin:vcard\nfn:Uno\nend:vcard\nBegin:VCard\nFn:Due\nEnd:vCARD\n",
       {"Uno |  |  |  | ", "Due |  |  |  | "}},
      {"FN trimmed and unescaped, the later one wins",
       card("FN:Primo\nFN:  Rossi\\, Mario \n"),
       {"Rossi, Mario |  |  |  | "}},
      {"blank FN: the name from N (given, family)",
       card("FN:  \nN:Rossi;Mario;;;\n"),
       {"Mario Rossi |  |  |  | "}},
      {"N in the order prefix, given, additional, family; suffix unused",
       card("N:F;G;A;P;S\n"),
       {"P G A F |  |  |  | "}},
      {"N pieces trimmed, unescaped, empty ones dropped; an escaped ; splits too",
       card("N: Rossi ; ;Maria\\;Teresa\n"),
       {"Teresa Maria\\ Rossi |  |  |  | "}},
      {"the last N counts", card("N:Uno;A\nN:Due;B\n"), {"B Due |  |  |  | "}},
      {"ORG before its first ;, trimmed and unescaped",
       card("FN:X\nORG: Ditta\\, Srl ;Vendite\n"),
       {"X | Ditta, Srl |  |  | "}},
      {"only ORG: kept with an empty name", card("ORG:Farmacia\n"), {" | Farmacia |  |  | "}},
      {"only phones: dropped", card("TEL:06 1234 5678\nEMAIL:a@b.it\n"), {}},
      {"the first non-empty EMAIL wins, trimmed, not unescaped",
       card("FN:X\nEMAIL:  \nEMAIL: a\\,b@c.it \nEMAIL:d@e.it\n"),
       {"X |  |  | a\\,b@c.it | "}},
      {"NOTE escapes: line feeds, comma, semicolon, backslash",
       card("FN:X\nNOTE:a\\nb\\Nc\\,d\\;e\\\\f\n"),
       {"X |  |  |  | a\nb\nc,d;e\\f"}},
      {"a group prefix is dropped",
       card("item1.FN:Gruppo\nitem2.TEL;TYPE=CELL:333 1234567\n"),
       {"Gruppo |  | Cellulare:333 1234567 |  | "}},
      {"a line without ':' and unknown properties are ignored",
       card("FN:X\nsenza due punti\nADR:;;Via Roma\nX-CUSTOM:1\nPHOTO:abc\n"),
       {"X |  |  |  | "}},
      {"a value holding ':' keeps it", card("FN:a:b\n"), {"a:b |  |  |  | "}},
      {"a card left open by a new BEGIN gives nothing",
       "BEGIN:VCARD\nFN:Aperta\nBEGIN:VCARD\nFN:Chiusa\nEND:VCARD\n",
       {"Chiusa |  |  |  | "}},
      {"a card left open at the end gives nothing", "BEGIN:VCARD\nFN:Aperta\n", {}},
      {"END:VCARD with trailing spaces does not close",
       "BEGIN:VCARD\nFN:X\nEND:VCARD  \nFN:Y\nEND:VCARD\n",
       {"Y |  |  |  | "}},
      {"END outside a card is ignored", "END:VCARD\n" + card("FN:X\n"), {"X |  |  |  | "}},
      {"BEGIN of another object is an ordinary line",
       card("BEGIN:VCALENDAR\nFN:X\n"),
       {"X |  |  |  | "}},
      {"CR inside a line stays, CRLF is a line break",
       "BEGIN:VCARD\r\nFN:a\rb\r\nEND:VCARD",
       {"a\rb |  |  |  | "}},
      {"not a vCard at all", "nome,telefono\nMario,0612345678\n", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(summaries(contacts::parse_vcard(c.text)), c.want) << c.what;
}

TEST(Vcard, EveryContactIsAnImportWithoutId) {
  // One card with only a name and one with only a company, the two ways a card can be kept. The id
  // is filled in later, when the import stores the contact.
  for (const auto& c : contacts::parse_vcard(card("FN:A\n") + card("ORG:B\n"))) {
    EXPECT_EQ(c.id, "");
    EXPECT_EQ(c.source, "import");
  }
}

TEST(Vcard, TelephoneTypesAndNumbers) {
  struct Case {
    std::string line;
    // Written as label:number, the form built from the result below.
    std::string phone;  // empty: no phone
  };
  // Fax and pager rule a number out even beside WORK, and CELL wins over HOME whatever their
  // order. A type without a label of its own, such as PREF, falls back to "Telefono". Text that is
  // not a plausible number gives no phone: "1234" and a number with "ext. 12" are both dropped.
  const Case cases[] = {
      {"TEL;TYPE=CELL:333 1234567", "Cellulare:333 1234567"},
      {"TEL;CELL;VOICE:333 1234567", "Cellulare:333 1234567"},
      {"TEL;TYPE=HOME,CELL:333 1234567", "Cellulare:333 1234567"},
      {"TEL;TYPE=home,voice:06 1234 5678", "Casa:06 1234 5678"},
      {"TEL;TYPE=WORK:06 1234 5678", "Ufficio:06 1234 5678"},
      {"TEL;TYPE=WORK,FAX:06 1234 5678", ""},
      {"TEL;PAGER:333 1234567", ""},
      {"TEL;TYPE=\"fax\":06 1234 5678", ""},
      {"TEL;TYPE=PREF:06 1234 5678", "Telefono:06 1234 5678"},
      {"TEL:06 1234 5678", "Telefono:06 1234 5678"},
      {"TEL;VALUE=uri;TYPE=cell:tel:+39-333-1234567", "Cellulare:+39-333-1234567"},
      {"TEL: tel:tel:06 1234 5678 ", "Telefono:06 1234 5678"},  // every leading tel: goes
      {"TEL:TEL:06 1234 5678", ""},                             // upper case stays: not a phone
      {"TEL:06 1234 5678 ext. 12", ""},
      {"TEL:1234", ""},
      {"TEL:", ""},
  };
  for (const auto& c : cases) {
    const auto got = contacts::parse_vcard(card("FN:X\n" + c.line + "\n"));
    // The FN line keeps the card alive, so a refused number must cost only the phone and never the
    // contact. The check also guards the index below.
    ASSERT_EQ(got.size(), 1u) << c.line;
    std::string phone;
    if (!got[0].phones.empty()) phone = got[0].phones[0].label + ":" + got[0].phones[0].number;
    EXPECT_EQ(phone, c.phone) << c.line;
    // One TEL line never yields two phones, even when it names several types.
    EXPECT_LE(got[0].phones.size(), 1u);
  }
}

TEST(Vcard, UnfoldingAndQuotedPrintable) {
  struct Case {
    const char* what;
    std::string lines;  // inside one card, after FN:X unless they set the name
    std::string want;
  };
  // Folded lines are joined first, soft breaks next, and escapes are decoded last. With "a=", "
  // x=" and "z", unfolding gives "a=x=", the soft break turns that into "a=xz", and "=xz" is no
  // escape, so it stays. The marker is looked for in the whole joined line, which is how a note
  // that merely contains it swallows the TEL line after it. In the last row =56 decodes to V, so
  // END closes the card early and FN:dopo falls outside.
  const Case cases[] = {
      {"continuations begin with a space or a tab, which is dropped",
       "FN:X\nNOTE:uno\n  due\n\ttre\n", "X |  |  |  | uno duetre"},
      {"soft line breaks join a quoted-printable value",
       "FN;ENCODING=QUOTED-PRINTABLE:Nicol=\n=C3=B2 Rossi\n", "Nicolò Rossi |  |  |  | "},
      {"a single non-UTF-8 escape is read as Windows-1252", "FN;QUOTED-PRINTABLE:Citt=E0\n",
       "Città |  |  |  | "},
      {"=3D, a lower-case escape, and '=' not before two hex digits",
       "FN:X\nNOTE;ENCODING=quoted-printable:a=3Db=c3=a0 =G1 =4\n", "X |  |  |  | a=bà =G1 =4"},
      {"without the parameter nothing is decoded", "FN:a=3Db\n", "a=3Db |  |  |  | "},
      {"a space-continued line after a soft break keeps the '='",
       "FN:X\nNOTE;ENCODING=QUOTED-PRINTABLE:a=\n x=\nz\n", "X |  |  |  | a=xz"},
      {"a soft break on a line that is not quoted-printable is no break", "FN:X\nNOTE:a=\nb\n",
       "X |  |  |  | a="},
      {"the marker may sit in the value, folded in two",
       "FN:X\nNOTE:QUOTED-PRI\n NTABLE=\nTEL:06 1234 5678\n",
       "X |  |  |  | QUOTED-PRINTABLETEL:06 1234 5678"},
      {"quoted-printable escapes reach BEGIN and END as decoded",
       "FN:X\nEND;ENCODING=QUOTED-PRINTABLE:=56CARD\nFN:dopo\n", "X |  |  |  | "},
  };
  for (const auto& c : cases) {
    const auto got = summaries(contacts::parse_vcard(card(c.lines)));
    // Each row is a single card; the check comes before the index below.
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0], c.want) << c.what;
  }
  // A folded first line has nothing to continue: it stands alone, leading space included.
  EXPECT_EQ(summaries(contacts::parse_vcard(" FN:X\n" + card("FN:Y\n"))), Cards{"Y |  |  |  | "});
}

TEST(Vcard, Unescape) {
  struct Case {
    std::string in, out;
  };
  // The order shows in the third row, a backslash, a backslash and an n. The line feed step runs
  // first and takes the second backslash with the n, which leaves one backslash and a line feed;
  // undoing the double backslash first would give another result. Unknown escapes and a lone
  // backslash at the end stay as they are.
  const Case cases[] = {
      {"a\\,b\\;c\\\\d", "a,b;c\\d"},
      {"riga\\nriga\\Nriga", "riga\nriga\nriga"},
      {"\\\\n", "\\\n"},  // the steps run in order: an escaped backslash before n
      {"\\x \\: \\", "\\x \\: \\"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(contacts::vcard_unescape(c.in), c.out) << c.in;
}

}  // namespace
