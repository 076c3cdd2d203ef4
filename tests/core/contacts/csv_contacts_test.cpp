// The CSV contact reader: the separator, the header names, the phone columns and the rows.
#include "core/contacts/csv_contacts.hpp"

#include <gtest/gtest.h>

#include "core/contacts/contacts_summary.hpp"

namespace {

using test_support::summaries;
using Rows = std::vector<std::string>;

// The choice rests on the first line alone, even when it is empty: "\nnome;telefono\n" gives a tab
// although semicolons follow on the second line. Characters are counted without regard to quotes,
// so "\"a;b;c\",d" has two semicolons against one comma and gives ';'.
TEST(CsvContacts, SeparatorFromTheFirstLine) {
  struct Case {
    std::string text;
    char sep;
  };
  // Both tie cases are needed, since they end differently: two semicolons against two commas give
  // the comma, while one each of tab, semicolon and comma give the tab, as does a line with no
  // separator.
  const Case cases[] = {
      {"a;b;c,d,e\nx,x,x,x,x,x", ','},  // two of each: the later wins
      {"a;b;c;d,e\n", ';'},
      {"a\tb;c,d\n", '\t'},  // one of each
      {"nome\n", '\t'},      // none
      {"\nnome;telefono\n", '\t'},
      {"a;b\r\n", ';'},
      {"\"a;b;c\",d", ';'},  // quoted ones count too
      {"", '\t'},
  };
  for (const auto& c : cases) EXPECT_EQ(contacts::csv_separator(c.text), c.sep) << c.text;
}

// Each table goes through parse_csv, and summaries flattens every contact into one string, so a
// case checks the count, order and content of the contacts together. The five parts are name,
// company, phones, e-mail and note; a phone is written label:number, and several are joined by a
// comma and a space.
TEST(CsvContacts, Tables) {
  struct Case {
    const char* what;
    std::string text;
    Rows want;
  };
  // What a cell yields depends on its text as well as its header. In the " ::: " case the first
  // cell gives three phones under one label, while "333 1" in the next cell gives none and "333
  // 123 4567" is trimmed and kept. Expected strings keep the blanks around empty parts, so "Anna |
  // |  |  | " must end in a space.
  const Case cases[] = {
      {"empty", "", {}},
      {"a header row alone", "nome;telefono\n", {}},
      {"headers in capitals and between spaces; SOCIETÀ lower-cased fully",
       "  NOME  ; E-Mail Address ;SOCIETÀ\nAnna;a@b.it;Acme\n",
       {"Anna | Acme |  | a@b.it | "}},
      {"e-mail 2 address is not the e-mail",
       "name,e-mail 2 address\nAnna,x@y.it\n",
       {"Anna |  |  |  | "}},
      {"full name first, else the parts joined",
       "display name,first name,middle name,last name\nIntero,A,B,C\n,Maria,,Rossi\n , ,,\n",
       {"Intero |  |  |  | ", "Maria Rossi |  |  |  | "}},
      {"the first of two equal headers is read",
       "nome,nome\nPrimo,Secondo\n",
       {"Primo |  |  |  | "}},
      {"two phone columns of one kind give two phones",
       "nome,telefono casa,home phone\nAnna,06 1111 2222,06 3333 4444\n",
       {"Anna |  | Casa:06 1111 2222, Casa:06 3333 4444 |  | "}},
      {"short rows read missing cells as empty, long rows lose their extra cells",
       "nome,azienda,note\nCorta\nLunga,Ditta,n,extra,altro\n",
       {"Corta |  |  |  | ", "Lunga | Ditta |  |  | n"}},
      {"a row with only numbers is dropped, one with only a company kept",
       "nome,ditta,cellulare\n,,333 1234567\n,Magazzino,\n",
       {" | Magazzino |  |  | "}},
      {"one phone per cell: a slash keeps the whole text, a comma or semicolon none",
       "nome\tcellulare\ttelefono\tnumero\nAnna\t333 111 2222 / 333 333 4444\t06 1,06 2\t12 34\n",
       {"Anna |  | Cellulare:333 111 2222 / 333 333 4444 |  | "}},
      {"cells are trimmed",
       "nome;email;note;telefono\n  Anna \u00a0;  a@b.it ; n ; 06 1234 5678 \n",
       {"Anna |  | Telefono:06 1234 5678 | a@b.it | n"}},
      {"no known header: nothing", "colonna1,colonna2\nAnna,0612345678\n", {}},
      {"no header row: the first line is lost as header",
       "Anna,06 1234 5678\nLuca,02 1111 2222\n",
       {}},
      {"the first line empty: tab, and the first non-empty line is the header",
       "\nnome\ttelefono\nAnna\t06 1234 5678\n",
       {"Anna |  | Telefono:06 1234 5678 |  | "}},
      {"the Italian mail program's e-mail and company",
       "Nome;Email principale;Organizzazione\nAnna;a@b.it;Acme\n",
       {"Anna | Acme |  | a@b.it | "}},
      {"the online address book's first e-mail",
       "name,e-mail 1 - label,E-mail 1 - Value,e-mail 2 - value\nLuca,* Work,l@c.it,x@y.it\n",
       {"Luca |  |  | l@c.it | "}},
      {"numbers joined by \" ::: \" give one phone each, with the column's label",
       "name,Phone 1 - Value,mobile\n"
       "Anna,06 1111 2222 ::: 06 3333 4444 ::: 06 5555 6666,333 1 :::  333 123 4567 \n",
       {"Anna |  | Telefono:06 1111 2222, Telefono:06 3333 4444, Telefono:06 5555 6666, "
        "Cellulare:333 123 4567 |  | "}},
      {"only that joiner splits a cell",
       "name,phone\nAnna,06 1111 2222:::06 3333 4444\n",
       {"Anna |  |  |  | "}},
      {"quoted cells hold separators, line breaks and quotes",
       "nome,note\n\"Rossi, Mario\",\"a \"\"b\"\"\nc\"\n",
       {"Rossi, Mario |  |  |  | a \"b\"\nc"}},
  };
  for (const auto& c : cases) {
    auto got = contacts::parse_csv(c.text);
    // The result must hold a value before it is dereferenced below. A failure here leaves the test
    // at once, so later cases do not run.
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(summaries(*got), c.want) << c.what;
    // Every contact from a file carries an empty id and the source "import", whatever its columns
    // were.
    for (const auto& contact : *got) {
      EXPECT_EQ(contact.id, "");
      EXPECT_EQ(contact.source, "import");
    }
  }
}

TEST(CsvContacts, PhoneColumnsByHeader) {
  struct Case {
    std::string header;
    std::string label;  // empty: not a phone column
  };
  // Words that rule a column out beat those that would label it: "Business Fax" gives no phone
  // though "Business Phone" gives Ufficio. A specific kind beats the general one, so "Telefono
  // casa" is Casa, not Telefono. Punctuation ends a word, as in "cap(casa)", and "postale"
  // excludes after "Codice" but not alone.
  const Case cases[] = {
      {"Business Fax", ""},
      {"fax abitazione", ""},
      {"Pager", ""},
      {"cercapersone", ""},
      {"Telex", ""},
      {"TTY/TDD Phone", ""},
      {"ISDN", ""},
      {"Mobile Phone", "Cellulare"},
      {"Cellulare", "Cellulare"},
      {"Home Phone", "Casa"},
      {"Telefono casa", "Casa"},
      {"telefono abitazione", "Casa"},
      {"Company Main Phone", "Centralino"},
      {"Telefono principale", "Centralino"},
      {"centralino", "Centralino"},
      {"Business Phone", "Ufficio"},
      {"Telefono ufficio", "Ufficio"},
      {"telefono lavoro", "Ufficio"},
      {"Work", "Ufficio"},
      {"Primary Phone", "Telefono"},
      {"Numero di telefono", "Telefono"},
      {"tel", "Telefono"},
      {"Tel.", "Telefono"},
      {"tel. 2", "Telefono"},
      {"numero", "Telefono"},
      {"telefax", ""},
      {"tele", ""},
      {"numero civico", ""},
      {"Indirizzo casa", "Casa"},  // a column, not a number
      // Postal codes have the digits of a number, under the words of a phone column.
      {"Business Postal Code", ""},
      {"Home ZIP", ""},
      {"zip/postal code (home)", ""},
      {"CAP abitazione", ""},
      {"CAP ufficio", ""},
      {"cap(casa)", ""},
      {"Codice postale ufficio", ""},
      {"Telefono capo reparto", "Telefono"},  // words, not parts of words
      {"Telefono capannone", "Telefono"},
      {"Postale casa", "Casa"},
  };
  for (const auto& c : cases) {
    // The number stays the same, so only the header can change the result. No header in the list
    // holds a tab, comma or semicolon, which leaves the added semicolon as the separator. The name
    // keeps the row alive when the column is not a phone.
    auto got = contacts::parse_csv("nome;" + c.header + "\nAnna;06 1234 5678\n");
    ASSERT_TRUE(got) << c.header;
    // Exactly one contact must exist before element 0 is read.
    ASSERT_EQ(got->size(), 1u) << c.header;
    const auto& phones = (*got)[0].phones;
    // No phone at all is compared as an empty label, matching the cases that expect the column to
    // be ignored.
    EXPECT_EQ(phones.empty() ? "" : phones[0].label, c.label) << c.header;
  }
}

// Anna's row is complete, yet no partial list comes back: the unclosed quote in the row after it
// turns the whole result into an error.
TEST(CsvContacts, AReaderErrorFailsTheWholeTable) {
  auto got = contacts::parse_csv("nome,telefono\nAnna,0612345678\n\"Luca,0298765432\n");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), contacts::ContactError::Kind::Csv);
  // The line in the message is where the open field begins, counted from 1 with the header
  // included: header 1, Anna 2, Luca 3.
  EXPECT_EQ(got.error().display(),
            "file CSV non leggibile: virgolette non chiuse nel campo che inizia alla riga 3");
}

}  // namespace
