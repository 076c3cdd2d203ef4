// The strict JSON reader: syntax, record rules, scalar edges and the writers.
#include "core/base/json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

// The record most tests here read. It has a required field, two with defaults and one whose key
// may be left out, so one type reaches each rule for missing values. The default of 7 differs from
// 0, which lets a test see that it was kept.
struct Item {
  std::string name;
  std::uint64_t count = 7;
  std::optional<std::string> note;
  bool flag = false;
};

// Built once and shared by reference. The order of the fields matters: it is the order of the
// elements in the array form and the order in which missing fields are looked for.
const json::RecordSpec<Item>& item_spec() {
  static const json::RecordSpec<Item> spec{
      "Item",
      {
          json::field<Item>("name", &Item::name, json::read_string),
          json::field<Item>("count", &Item::count, json::read_u64, json::Missing::Default),
          json::field<Item>("note", &Item::note, json::read_opt_string, json::Missing::OptionalKey),
          json::field<Item>("flag", &Item::flag, json::read_bool, json::Missing::Default),
      }};
  return spec;
}

// Parses the text and reads the record from its root, so syntax faults and record faults come back
// through the same error, both with a position.
std::expected<Item, json::Error> read_item(std::string_view text) {
  return json::read_text<Item>(
      text, [](const json::Node& n) { return json::read_record(n, item_spec()); });
}

// Turns a result into one text, so accepted and refused inputs fit in the same table.
std::string err_of(std::string_view text) {
  auto r = read_item(text);
  return r ? std::string("ok") : r.error().display();
}

TEST(JsonRecord, RulesForObjectsAndArrays) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Columns count from 1, and a refused value is placed at its last character: in {"name":null}
  // the null fills columns 9 to 12 and the error says 12. In array form ["a"] lacks count and note
  // and is refused, while ["a",1,null] lacks only flag and passes. A fifth element is reported as
  // trailing characters at the element itself, column 18.
  const Case cases[] = {
      // Object form: unknown keys skipped, defaults, optional keys.
      {R"({"name":"a"})", "ok"},
      {R"({"name":"a","extra":{"deep":[1,2]},"count":3})", "ok"},
      // A key given twice, even with the same value.
      {R"({"name":"a","name":"a"})", "duplicate field `name` at line 1 column 18"},
      // Missing required field: named, at the end of the object.
      {R"({"count":1})", "missing field `name` at line 1 column 11"},
      {"{\n  \"count\": 1\n}", "missing field `name` at line 3 column 1"},
      // Wrong types, null where not optional.
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":"a","flag":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 25"},
      {R"(5)", "invalid type: integer `5`, expected struct Item at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct Item at line 1 column 3"},
      // Array form, in declared order.
      {R"(["a"])", "invalid length 1, expected struct Item with 4 elements at line 1 column 5"},
      {R"(["a",1,null])", "ok"},
      {R"(["a",1,null,true])", "ok"},
      {R"([])", "invalid length 0, expected struct Item with 4 elements at line 1 column 2"},
      {R"(["a",1,null,true,9])", "trailing characters at line 1 column 18"},
      // Only white space after the value.
      {"{\"name\":\"a\"}  \n\t", "ok"},
      {R"({"name":"a"} x)", "trailing characters at line 1 column 14"},
      {R"({"name":"a"}{})", "trailing characters at line 1 column 13"},
  };
  for (const auto& c : cases) EXPECT_EQ(err_of(c.text), c.want) << c.text;
}

TEST(JsonRecord, FieldsKeepTheirValues) {
  // The keys stand in another order than the declared one, which an object allows.
  auto a = read_item(R"({"note":"n","name":"x","flag":true})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "x");
  EXPECT_EQ(a->count, 7u);  // default kept
  EXPECT_EQ(a->note, "n");
  EXPECT_TRUE(a->flag);
  auto b = read_item(R"(["y",3,null,false])");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->count, 3u);
  EXPECT_FALSE(b->note.has_value());
}

TEST(JsonRecord, FromAValueHasNoPositionAndCountsSurplus) {
  // Parsing into a value has already dropped the first name, which is why the record reader cannot
  // see the duplicate that it refuses in text.
  auto v = json::parse_value(R"({"name":"a","name":"b"})");
  ASSERT_TRUE(v);
  // The value kept the last one; no duplicate is left to refuse.
  auto r = json::read_record(json::from_value(*v), item_spec());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "b");
  // From a value the number of elements is known, so the message gives all 6. From text the same
  // surplus is reported as trailing characters.
  auto arr = json::read_record(json::from_value(json::Value::parse(R"(["a",1,null,true,9,9])")),
                               item_spec());
  ASSERT_FALSE(arr);
  EXPECT_EQ(arr.error().display(), "invalid length 6, expected fewer elements in array");
  auto miss = json::read_record(json::from_value(json::Value::object()), item_spec());
  // The same fault as in text, but without "at line", since a value has no positions.
  EXPECT_EQ(miss.error().display(), "missing field `name`");
}

TEST(JsonRecord, MissingFieldsAreReportedInDeclaredOrder) {
  struct Two {
    std::string a, b;
  };
  const json::RecordSpec<Two> spec{"Two",
                                   {json::field<Two>("a", &Two::a, json::read_string),
                                    json::field<Two>("b", &Two::b, json::read_string)}};
  auto r =
      json::read_text<Two>("{}", [&](const json::Node& n) { return json::read_record(n, spec); });
  // Both fields are missing and the first declared one is named.
  EXPECT_EQ(r.error().message, "missing field `a`");
  // Type faults come in source order, before any missing field.
  auto t = json::read_text<Two>(R"({"b":1})",
                                [&](const json::Node& n) { return json::read_record(n, spec); });
  // Field a is missing here too, but the wrong type of b is met while the object is still being
  // read, and so it wins.
  EXPECT_EQ(t.error().message, "invalid type: integer `1`, expected a string");
}

TEST(JsonScalars, UnsignedEdges) {
  struct Case {
    const char* text;
    const char* want;  // value or error message
  };
  // A number with a fraction or an exponent is a float even when whole, so 3.0 and 1e2 are
  // refused. 18446744073709551616 is one above the largest u64; it is read as a float and refused
  // for its type, whereas -1 is an integer and is refused for its value.
  const Case u64_cases[] = {
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-0", "0"},
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"3.0", "invalid type: floating point `3.0`, expected u64"},
      {"1e2", "invalid type: floating point `100.0`, expected u64"},
      {"18446744073709551616",
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {"\"42\"", "invalid type: string \"42\", expected u64"},
      {"true", "invalid type: boolean `true`, expected u64"},
      {"null", "invalid type: null, expected u64"},
      {"[]", "invalid type: sequence, expected u64"},
      {"{}", "invalid type: map, expected u64"},
  };
  for (const auto& c : u64_cases) {
    auto n = json::parse(c.text);
    ASSERT_TRUE(n) << c.text;
    auto v = json::read_u64(*n);
    EXPECT_EQ(v ? std::to_string(*v) : v.error().message, c.want) << c.text;
  }
  // 4294967296 is one above the largest u32. It is still an integer to the parser, so the fault is
  // the value and not the type.
  const Case u32_cases[] = {
      {"4294967295", "4294967295"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : u32_cases) {
    auto v = json::read_u32(*json::parse(c.text));
    EXPECT_EQ(v ? std::to_string(*v) : v.error().message, c.want) << c.text;
  }
  // Both ends of the range are accepted, and one step beyond either is refused for its value.
  const Case i32_cases[] = {
      {"-2147483648", "-2147483648"},
      {"2147483647", "2147483647"},
      {"2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {"1.5", "invalid type: floating point `1.5`, expected i32"},
      {"\"1\"", "invalid type: string \"1\", expected i32"},
  };
  for (const auto& c : i32_cases) {
    auto v = json::read_i32(*json::parse(c.text));
    EXPECT_EQ(v ? std::to_string(*v) : v.error().message, c.want) << c.text;
  }
}

TEST(JsonParse, SyntaxFaults) {
  struct Case {
    std::string text;
    const char* want;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"\n\n  [1,\n x]", "expected value at line 4 column 2"},
      {std::string(200, '[') + std::string(200, ']'),
       "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    // Stops the test before error() is called on a result that has none.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.want) << c.text;
  }
}

TEST(JsonParse, StringsAndNumbers) {
  auto n = json::parse(R"(["\u00e0\ud83d\ude00\n\"\/", -12, 1.25, 18446744073709551615])");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->items[0].string, "\xC3\xA0\xF0\x9F\x98\x80\n\"/");
  EXPECT_EQ(n->items[1].number.type, json::Number::Type::Negative);
  EXPECT_EQ(n->items[1].number.i, -12);
  EXPECT_EQ(n->items[2].number.type, json::Number::Type::Float);
  // The largest u64 keeps all its digits, which a double could not hold.
  EXPECT_EQ(n->items[3].number.u, 18446744073709551615ull);
  // The first half of a surrogate pair alone stands for no character, so it is refused instead of
  // written out as bad UTF-8.
  EXPECT_FALSE(json::parse("\"\\ud800\""));
  EXPECT_FALSE(json::parse("\"\xff\""));  // not UTF-8
}

TEST(JsonParse, AListReadElementByElementAnswersAsTheWholeTree) {
  // Both ways of reading use this same element reader, so a difference can only come from how the
  // list itself is walked.
  const json::Reader<Item> item = [](const json::Node& n) {
    return json::read_record(n, item_spec());
  };
  const json::Reader<std::vector<Item>> whole = [&](const json::Node& n) {
    return json::read_vec<Item>(n, item);
  };
  // Puts values and errors, positions included, into one text that can be compared.
  auto show = [](const std::expected<std::vector<Item>, json::Error>& r) {
    if (!r) return "error " + r.error().display();
    std::string out = "ok";
    for (const Item& i : *r) out += " " + i.name + "/" + std::to_string(i.count);
    return out;
  };
  // A refused element is not the end of the matter. In the text whose last element is {"name":}
  // the first one already lacks its name, yet the syntax fault must be reported, so the list has
  // to be parsed to its end before a refusal is given.
  const char* texts[] = {
      "[]",
      " [ {\"name\":\"a\"} , [\"b\", 2] ]\n",
      "[{\"name\":\"a\"},{\"count\":1},{\"name\":\"c\"}]",  // the first refusal counts
      "[{\"count\":1},{\"name\":\"b\"},{\"name\":1}]",
      "[{\"count\":1},{\"name\":\"b\"},{\"name\":}]",  // a syntax fault comes first
      "[{\"name\":\"a\"}] x",
      "[{\"name\":\"a\"},",
      "{\"name\":\"a\"}",
      "\"lista\"",
      "",
      "[[[{\"name\":\"a\"}]]]",
      "[{\"name\":\"a\",\"name\":\"b\"}]",
      "[[\"a\",1,null,true,\"extra\"]]",
  };
  // No expected text is written down: reading the whole tree is the reference, and the list reader
  // must match it on good and bad input alike.
  for (const char* t : texts)
    EXPECT_EQ(show(json::read_text_list<Item>(t, item)), show(json::read_text(t, whole))) << t;
}

// A tree written out with every member in its order, every number with its type, and a mark
// on each value that carries a position.
std::string layout(const json::Node& n) {
  // A node with start and end both 0 has no position and gets no mark.
  std::string out = n.start || n.end ? "@" : "";
  switch (n.kind) {
    case json::Kind::Null:
      return out + "null";
    case json::Kind::Bool:
      return out + (n.boolean ? "true" : "false");
    case json::Kind::Number:
      // The description includes the type, so an integer 1 and a float 1.0 give different texts.
      return out + json::describe(n);
    case json::Kind::String:
      return out + json::dump(json::Value(n.string));
    case json::Kind::Array:
      out += "[";
      for (const json::Node& e : n.items) out += layout(e) + ",";
      return out + "]";
    case json::Kind::Object:
      // Members are written in the order in which they are stored, so a different order shows up
      // as a difference.
      out += "{";
      for (const json::Member& m : n.members)
        out +=
            (m.key_end ? "@" : "") + json::dump(json::Value(m.key)) + ":" + layout(m.value) + ",";
      return out + "}";
  }
  // Reached only by a kind outside the cases above.
  return out;
}

// Lets a failed parse be compared too, by its message and position.
std::string layout(const std::expected<json::Node, json::Error>& n) {
  return n ? layout(*n) : "error " + n.error().display();
}

// Parsing straight to a node tree must give what the longer way gives, through a value and back:
// the last of two equal keys, the members in the value's order, no positions, and the same errors.
TEST(JsonParse, AsAWholeValueGivesWhatTheValueGave) {
  const char* texts[] = {
      R"({"b":1,"a":2,"b":3})",
      R"({"é":1,"z":2,"Z":3,"":4,"zz":5})",
      R"([{"n":-1,"f":1.5,"u":18446744073709551615,"big":1e400}])",
      R"({"x":{"k":[{"q":1,"p":2,"q":null}],"k":{"b":{},"a":[]}},"w":"\u00e8"})",
      R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"k":11,"l":12,"m":13,)"
      R"("n":14,"o":15,"p":16,"q":17,"a":18,"r":19,"b":20})",
      "[1,2,]",
      "{\"a\":1}\n{",
      "",
      " true ",
  };
  for (const char* t : texts) {
    auto v = json::parse_value(t);
    // The reference result, made by the longer way.
    const std::string want = v ? layout(json::from_value(*v)) : "error " + v.error().display();
    // 1000 is well above the number of values in each text, so the limit plays no part.
    EXPECT_EQ(layout(json::parse_as_value(t, 1000)), want) << t;
  }
  // Written out by hand, so that the two ways cannot agree on a wrong result. The second b
  // replaces the first, the keys are sorted at both levels, and no @ appears.
  EXPECT_EQ(layout(json::parse_as_value(R"({"b":1,"a":2,"b":{"d":0,"c":true}})", 1000)),
            R"({"a":integer `2`,"b":{"c":true,"d":integer `0`,},})");
}

TEST(JsonParse, AnAnswerHoldsAtMostItsValues) {
  struct Case {
    const char* text;
    std::size_t max;
    bool read;
  };
  // Containers count as well as what they hold: [1,[2]] is two arrays and two numbers, 4 in all. A
  // replaced duplicate counts too: {"a":1,"a":2} would end up with 2 values but is refused at 2,
  // because 3 were read.
  const Case cases[] = {
      {"[1,[2]]", 4, true},
      {"[1,[2]]", 3, false},
      {R"({"a":1,"b":2})", 3, true},
      {R"({"a":1,"b":2})", 2, false},
      {R"({"a":1,"a":2})", 2, false},
      {"\"x\"", 1, true},
      {"[]", 0, false},
  };
  for (const Case& c : cases) {
    auto n = json::parse_as_value(c.text, c.max);
    EXPECT_EQ(n.has_value(), c.read) << c.text << " " << c.max;
    if (!n) {
      // The message names the limit and carries no position.
      EXPECT_EQ(n.error().display(), "troppi valori (più di " + std::to_string(c.max) + ")");
    }
  }
}

TEST(JsonDescribe, FoundValueForms) {
  struct Case {
    const char* text;
    const char* want;
  };
  // These texts go into the error messages. A float keeps its ".0" so that it cannot be taken for
  // an integer, and a string is shown with its quotes and escapes.
  const Case cases[] = {
      {"null", "null"},
      {"false", "boolean `false`"},
      {"-3", "integer `-3`"},
      {"300.0", "floating point `300.0`"},
      {"0.5", "floating point `0.5`"},
      {R"("a\"b\n")", R"(string "a\"b\n")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::describe(*json::parse(c.text)), c.want) << c.text;
}

TEST(JsonEnum, StringAndObjectForms) {
  // Static, so the lambda below can use it without a capture. The order gives the results: the
  // reader returns the index of the name.
  static constexpr std::string_view kVariants[] = {"udp", "tcp", "tls"};
  auto read = [](const char* t) {
    auto r = json::read_unit_enum(*json::parse(t), "Transport", kVariants);
    return r ? std::to_string(*r) : r.error().message;
  };
  EXPECT_EQ(read(R"("tcp")"), "1");
  // A single key with null as its value means the same as the plain string.
  EXPECT_EQ(read(R"({"tls":null})"), "2");
  // Names are matched with their case.
  EXPECT_EQ(read(R"("TCP")"), "unknown variant `TCP`, expected one of `udp`, `tcp`, `tls`");
  EXPECT_EQ(read("5"), "invalid type: integer `5`, expected enum Transport");
  // With two keys there is no telling which one is meant, so the object is refused.
  EXPECT_EQ(read(R"({"udp":null,"tcp":null})"),
            "invalid value: map, expected map with a single key");
}

TEST(JsonWrite, CompactAndPrettyForms) {
  json::Value v = json::Value::object();
  v["zeta"] = 300.0;
  v["alpha"] = json::Value::array({1, "x"});
  v["mid"] = json::Value::object();
  // The keys were added as zeta, alpha, mid and come out sorted. The float keeps its ".0", so it
  // is read back as a float.
  EXPECT_EQ(json::dump(v), R"({"alpha":[1,"x"],"mid":{},"zeta":300.0})");
  // An empty object stays on one line even in the pretty form.
  EXPECT_EQ(json::dump_pretty(v),
            "{\n  \"alpha\": [\n    1,\n    \"x\"\n  ],\n  \"mid\": {},\n  \"zeta\": 300.0\n}");
  json::Ordered o;
  o["zeta"] = 1;
  o["alpha"] = 2;
  // Unlike Value, Ordered keeps the order in which the keys were added.
  EXPECT_EQ(json::dump(o), R"({"zeta":1,"alpha":2})");
  // Invalid UTF-8 never makes a write fail.
  EXPECT_EQ(json::dump(json::Value(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonWrite, FloatsAreWrittenWithTheirOwnShortestText) {
  struct Case {
    float in;
    const char* want;
  };
  // Widened to a double, 0.1f would be written as 0.10000000149011612. The text must be the
  // shortest one that gives the same float back.
  const Case cases[] = {
      {0.1f, "0.1"},   {300.0f, "300.0"}, {0.0f, "0.0"},    {2.0000625f, "2.0000625"},
      {16.3f, "16.3"}, {-1.5f, "-1.5"},   {1e-7f, "1e-07"}, {3.4028235e38f, "3.4028235e+38"}};
  for (const auto& c : cases) EXPECT_EQ(json::dump(json::f32_value(c.in)), c.want) << c.want;
  // JSON has no way to write NaN or infinity, so both become null.
  EXPECT_TRUE(json::f32_value(std::numeric_limits<float>::quiet_NaN()).is_null());
  EXPECT_TRUE(json::f32_value(std::numeric_limits<float>::infinity()).is_null());
}

// The writer makes its text without building a value first, and it must give the same bytes as
// dump, down to the escapes and the replacement of invalid UTF-8. Some literals in the list are
// split in two because a hex escape takes every hex digit after it: an A directly after \x82 would
// become part of that escape.
TEST(JsonWrite, TheWriterGivesDumpsBytes) {
  // Every byte below 0x80 alone, and texts that test escaping and the UTF-8 rules.
  std::vector<std::string> texts;
  // The count and character form is needed for byte 0, which a C string would take as its end.
  for (int b = 0; b < 0x80; ++b) texts.emplace_back(1, static_cast<char>(b));
  for (const char* t : {"", "Zoë \"Z\" Àlfa", "a\\b/c", "riga1\r\nriga2\t\b\f", "\x7f\x1f",
                        "\xF0\x9F\x98\x80 \xE2\x82\xAC", "\xEF\xBF\xBD"})
    texts.emplace_back(t);
  // Invalid UTF-8: a lone byte, a cut sequence before ASCII, a surrogate, a cut end.
  for (const char* t : {"a\xff",
                        "\xE2\x82"
                        "A",
                        "\xED\xA0\x80"
                        "x",
                        "ok\xC3", "\xC0\x80"})
    texts.emplace_back(t);
  for (const auto& t : texts) {
    json::Writer w;
    w.string(t);
    // The failure message shows the escaped form, so control characters stay readable.
    EXPECT_EQ(w.take(), json::dump(json::Value(t))) << json::dump(json::Value(t));
  }
  json::Writer w;
  // The calls follow the document from left to right, and no call is made for a comma or colon:
  // the writer puts them in. Every key is followed by exactly one value, and every begin has its
  // end.
  w.begin_array().begin_object().key("a").string("x").key("b").begin_array().end_array();
  w.key("c").begin_object().end_object().key("d").number(18446744073709551615ull);
  w.key("e").boolean(true).key("f").null().end_object().string("y").begin_array();
  w.number(0).end_array().end_array();
  // The same document built as a value, to compare with what the calls above have written.
  json::Ordered o = json::Ordered::object();
  o["a"] = "x";
  o["b"] = json::Ordered::array();
  o["c"] = json::Ordered::object();
  o["d"] = 18446744073709551615ull;
  o["e"] = true;
  o["f"] = nullptr;
  EXPECT_EQ(w.take(), json::dump(json::Ordered::array({o, "y", json::Ordered::array({0})})));
}

}  // namespace
