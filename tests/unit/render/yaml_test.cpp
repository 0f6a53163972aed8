// The YAML writer: layout, scalar quoting, numbers and the key order. Every
// text the writer produces is read back with yaml-cpp to the same value.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "render/yaml.h"

namespace zarn {
namespace {

// The std::string parameter turns a literal into a string before the node is built from it. With
// map and seq it keeps the nested documents below short.
YamlNode text(std::string value) { return YamlNode{std::move(value)}; }
YamlNode map(YamlMap entries) { return YamlNode{std::move(entries)}; }
YamlNode seq(YamlSeq items) { return YamlNode{std::move(items)}; }

// ---- Layout -----------------------------------------------------------------

TEST(YamlLayout, NestedCollectionsAndScalarKinds) {
    // Puts each kind of node into one document, with collections nested map in sequence, sequence
    // in map and sequence in sequence, since each pairing has its own indentation.
    YamlNode doc = map({
        {"empty-list", seq({})},
        {"empty-map", map({})},
        {"items", seq({
                      map({
                          {"list", seq({map({{"p", YamlNode{1.0}}, {"q", YamlNode{2.0}}})})},
                          {"meta", map({{"k", text("v")}})},
                          {"name", text("a")},
                          {"tags", seq({text("x"), seq({text("w"), text("z")})})},
                      }),
                      text("plain"),
                      seq({}),
                      map({}),
                  })},
        {"nested", map({{"deeper", map({{"value", YamlNode{}}}) }})},
        {"flag", YamlNode{true}},
        {"off", YamlNode{false}},
        {"signed", YamlNode{std::int64_t{-3}}},
        {"unsigned", YamlNode{std::numeric_limits<std::uint64_t>::max()}},
        {"double", YamlNode{1500000.0}},
    });
    // The block under a key starts at the next multiple of four columns. Keys of an item of
    // "items" stand at column 6, after the dash, so their children start at column 8, only two
    // further in. A sequence inside a sequence shares the line of the outer dash ("- - w"). The
    // key "off" is quoted because YAML 1.1 reads it as a boolean.
    EXPECT_EQ(emitYaml(doc),
              "empty-list: []\n"
              "empty-map: {}\n"
              "items:\n"
              "    - list:\n"
              "        - p: 1\n"
              "          q: 2\n"
              "      meta:\n"
              "        k: v\n"
              "      name: a\n"
              "      tags:\n"
              "        - x\n"
              "        - - w\n"
              "          - z\n"
              "    - plain\n"
              "    - []\n"
              "    - {}\n"
              "nested:\n"
              "    deeper:\n"
              "        value: null\n"
              "flag: true\n"
              "\"off\": false\n"
              "signed: -3\n"
              "unsigned: 18446744073709551615\n"
              "double: 1.5e+06\n");

    // The exact text above fixes the look; reading it back shows that the indentation also gives
    // the intended structure.
    YAML::Node back = YAML::Load(emitYaml(doc));
    EXPECT_EQ(back["items"][0]["tags"][1][1].as<std::string>(), "z");
    EXPECT_EQ(back["items"][0]["list"][0]["q"].as<double>(), 2.0);
    EXPECT_TRUE(back["nested"]["deeper"]["value"].IsNull());
    EXPECT_EQ(back["unsigned"].as<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(back["items"][3].size(), 0u);
}

// Without a parent key the dashes stand at column 0 and the keys of an item line up at column 2.
// The empty text is written as "", since a bare key would read back as null.
TEST(YamlLayout, TopLevelSequenceStartsAtFirstColumn) {
    YamlNode doc = seq({
        map({{"name", text("a")}, {"key", text("k")}}),
        map({{"name", text("b")}, {"key", text("")}}),
    });
    EXPECT_EQ(emitYaml(doc),
              "- name: a\n"
              "  key: k\n"
              "- name: b\n"
              "  key: \"\"\n");
}

TEST(YamlLayout, TopLevelEmptiesAndScalars) {
    // Empty collections use the flow forms {} and [], because block style has no way to write a
    // collection without entries.
    EXPECT_EQ(emitYaml(map({})), "{}\n");
    EXPECT_EQ(emitYaml(seq({})), "[]\n");
    EXPECT_EQ(emitYaml(YamlNode{}), "null\n");
    EXPECT_EQ(emitYaml(text("abc")), "abc\n");
    EXPECT_EQ(emitYaml(text("a\nb")), "|-\n    a\n    b\n");
    // No parent column for an indentation indicator: double quotes instead.
    EXPECT_EQ(emitYaml(text(" a\nb")), "\" a\\nb\"\n");
}

TEST(YamlLayout, MapsKeepTheGivenOrder) {
    // "b" stays ahead of "a": emitYaml does not sort, and the order of yamlKeyLess is not applied
    // here.
    EXPECT_EQ(emitYaml(map({{"b", text("1x")}, {"a", text("2x")}})), "b: 1x\na: 2x\n");
}

// ---- Literal blocks -----------------------------------------------------------

struct LiteralCase {
    std::string text;
    std::string expected;  // as the value of "k" at the top level
};

TEST(YamlLiteral, ChompingAndIndentationIndicators) {
    // The sign after the bar says what becomes of the final line breaks: "-" for none, no sign for
    // exactly one, "+" for more than one or for a text of line breaks alone. The digit 4 gives the
    // indentation outright. It is needed when the first line is empty or starts with a space,
    // because a reader would otherwise take the indentation from the first line with content: for
    // "  indented" it would count six columns and lose the two spaces.
    const std::vector<LiteralCase> cases = {
        {"a\nb", "k: |-\n    a\n    b\n"},
        {"a\nb\n", "k: |\n    a\n    b\n"},
        {"a\nb\n\n", "k: |+\n    a\n    b\n\n"},
        {"\n", "k: |4+\n\n"},
        {"\n\n", "k: |4+\n\n\n"},
        {"  indented\nnot", "k: |4-\n      indented\n    not\n"},
        {"\nafter a blank", "k: |4-\n\n    after a blank\n"},
        {"a\n\n\nb", "k: |-\n    a\n\n\n    b\n"},
        {"a\n  b\n", "k: |\n    a\n      b\n"},
        {"# not a comment\n---\n...\n- x: y", "k: |-\n    # not a comment\n    ---\n    ...\n    - x: y\n"},
        // Spaces before a line break, a trailing space, or a tab: double quotes.
        {"a \nb", "k: \"a \\nb\"\n"},
        {"a\nb ", "k: \"a\\nb \"\n"},
        {"a\n\tb", "k: \"a\\n\\tb\"\n"},
        {"a\r\nb", "k: \"a\\r\\nb\"\n"},
    };
    for (const auto& c : cases) {
        std::string yaml = emitYaml(map({{"k", text(c.text)}}));
        EXPECT_EQ(yaml, c.expected) << "text: " << c.text;
        // Reading back guards the table itself: an expected form that looks right but means
        // another text fails here.
        EXPECT_EQ(YAML::Load(yaml)["k"].as<std::string>(), c.text) << yaml;
    }
}

// A literal block under a key of a sequence item, as a sequence item, and
// followed by more entries: the reader gets the exact text in each place.
TEST(YamlLiteral, ReadsBackAtEveryNestingPlace) {
    // The texts cover each way of ending (no final break, one, several) and first lines that are
    // empty or start with a space, so the signs and digits of the block header are tried in each
    // place.
    const std::vector<std::string> texts = {"a\nb", "a\nb\n", "a\n\n", "\n", " a\n  b", "\n x\n", "x\n y\n\n"};
    for (const auto& t : texts) {
        // The same text stands at several depths. The "z" entries after it show that the block
        // ends where it should: a wrong indentation would pull the next entry into the text or cut
        // the text short.
        YamlNode doc = map({
            {"list", seq({
                         map({{"k", text(t)}, {"deep", map({{"k", text(t)}, {"after", text("z")}})}, {"after", text("z")}}),
                         text(t),
                         seq({text(t), text("z")}),
                         text("z"),
                     })},
            {"k", text(t)},
            {"after", text("z")},
        });
        std::string yaml = emitYaml(doc);
        YAML::Node back = YAML::Load(yaml);
        EXPECT_EQ(back["list"][0]["k"].as<std::string>(), t) << yaml;
        EXPECT_EQ(back["list"][0]["deep"]["k"].as<std::string>(), t) << yaml;
        EXPECT_EQ(back["list"][0]["deep"]["after"].as<std::string>(), "z") << yaml;
        EXPECT_EQ(back["list"][0]["after"].as<std::string>(), "z") << yaml;
        EXPECT_EQ(back["list"][1].as<std::string>(), t) << yaml;
        EXPECT_EQ(back["list"][2][0].as<std::string>(), t) << yaml;
        EXPECT_EQ(back["list"][2][1].as<std::string>(), "z") << yaml;
        EXPECT_EQ(back["list"][3].as<std::string>(), "z") << yaml;
        EXPECT_EQ(back["k"].as<std::string>(), t) << yaml;
        EXPECT_EQ(back["after"].as<std::string>(), "z") << yaml;
    }
}

TEST(YamlLiteral, IndicatorCountsFromTheKeyOfASequenceItem) {
    // The key "k" stands at column 6 and its block at column 8, so the digit is 2, not the 4 of a
    // top-level key. The line " x" keeps its own space and so starts at column 9. With 4 the
    // reader would expect the text at column 10.
    YamlNode doc = map({{"s", seq({map({{"a", text("1")}, {"k", text(" x\ny")}})})}});
    EXPECT_EQ(emitYaml(doc),
              "s:\n"
              "    - a: \"1\"\n"
              "      k: |2-\n"
              "         x\n"
              "        y\n");
}

// ---- Scalars ----------------------------------------------------------------

struct ScalarCase {
    std::string text;
    std::string expected;
};

// Texts a YAML 1.1 or 1.2 reader would take for another type: double quotes.
TEST(YamlScalar, TypeLookingTextsAreDoubleQuoted) {
    // The list joins the types of both YAML versions, as the reader may follow either. "190:20:30"
    // is a base-60 number and "yes" a boolean only in 1.1, while "0o17" is an octal number only in
    // 1.2. Numbers too large for 64 bits are quoted as well, since their form alone makes them
    // numbers to a reader.
    const std::vector<std::string> typed = {
        "", "123", "-7", "+7", "0", "017", "0o17", "0x1F", "0X1f", "-0x1F", "0b101", "1_000", "0x_1F", "08",
        "190:20:30", "0:30", "-1:20", "99999999999999999999999", "0xFFFFFFFFFFFFFFFFFFFF",
        "1.5", "1.", ".5", "-.5", "1e3", "1e+06", "1.5E-3", "6.8523015e+5", "685.230_15e+03", "190:20:30.15",
        ".inf", "-.Inf", "+.INF", ".nan", ".NaN", ".NAN",
        "y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "true", "True", "TRUE", "false", "False",
        "FALSE", "on", "On", "ON", "off", "Off", "OFF",
        "~", "null", "Null", "NULL",
        "2001-12-14", "2001-1-4", "2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43.10 -5",
        "2001-12-15T02:59:43.1Z", "2002-12-14 1:2:3",
        "<<", "=",
    };
    for (const auto& t : typed) {
        std::string out = yamlScalar(t);
        // None of these texts needs an escape, so the expected output is the text between two
        // quotes.
        EXPECT_EQ(out, "\"" + t + "\"") << t;
    }
}

TEST(YamlScalar, StyleTable) {
    // The plainest style that works is chosen: plain, then single quotes where only the syntax is
    // in the way, then double quotes where a character needs an escape. Context decides: "a:b" is
    // plain, but "a: b" would read as a key and its value. Inside single quotes a quote is
    // doubled, so 'a' becomes '''a'''. The text " a\tb " has edge spaces and a tab, and the tab
    // settles it for double quotes. A line break is escaped here; literal blocks come from
    // emitYaml.
    const std::vector<ScalarCase> cases = {
        // plain
        {"abc", "abc"},
        {"a b", "a b"},
        {"host:443", "host:443"},
        {"127.0.0.1:8080", "127.0.0.1:8080"},
        {"127.0.0.1", "127.0.0.1"},
        {"1.2.3", "1.2.3"},
        {"v0", "v0"},
        {"yess", "yess"},
        {"nope", "nope"},
        {"Nil", "Nil"},
        {"inf", "inf"},
        {"_1", "_1"},
        {"0x", "0x"},
        {"1:2:3x", "1:2:3x"},
        {"a:b", "a:b"},
        {"a#b", "a#b"},
        {"it's", "it's"},
        {"say \"hi\"", "say \"hi\""},
        {"back\\slash", "back\\slash"},
        {"-a", "-a"},
        {"?a", "?a"},
        {":a", ":a"},
        {"a,b", "a,b"},
        {"a[0]", "a[0]"},
        {"é", "é"},
        {"日本語", "日本語"},
        {"😀", "😀"},
        {"a\xC2\xA0" "b", "a\xC2\xA0" "b"},
        {"us-east-1", "us-east-1"},
        {"2001-12-14x", "2001-12-14x"},
        // single quotes: indicators and edge spaces
        {" a", "' a'"},
        {"a ", "'a '"},
        {" ", "' '"},
        {"-", "'-'"},
        {"- a", "'- a'"},
        {"?", "'?'"},
        {"? a", "'? a'"},
        {":", "':'"},
        {"a:", "'a:'"},
        {"a: b", "'a: b'"},
        {"a #b", "'a #b'"},
        {"#a", "'#a'"},
        {"&a", "'&a'"},
        {"*a", "'*a'"},
        {"!a", "'!a'"},
        {"|a", "'|a'"},
        {">a", "'>a'"},
        {"%a", "'%a'"},
        {"@a", "'@a'"},
        {"`a", "'`a'"},
        {"[a", "'[a'"},
        {"]a", "']a'"},
        {"{a", "'{a'"},
        {"}a", "'}a'"},
        {",a", "',a'"},
        {"{x}y", "'{x}y'"},
        {"'a'", "'''a'''"},
        {"\"a", "'\"a'"},
        {"---", "'---'"},
        {"...", "'...'"},
        {"---a", "'---a'"},
        // double quotes: characters that need escapes
        {"a\tb", "\"a\\tb\""},
        {"a\nb", "\"a\\nb\""},
        {"a\rb", "\"a\\rb\""},
        {std::string("a\0b", 3), "\"a\\0b\""},
        {"\x01\x07\x08\x0B\x0C\x1B\x7F", "\"\\x01\\a\\b\\v\\f\\e\\x7F\""},
        {"\xC2\x85", "\"\\x85\""},
        {"\xC2\x9F", "\"\\x9F\""},
        {"\xE2\x80\xA8", "\"\\L\""},
        {"\xE2\x80\xA9", "\"\\P\""},
        {"\xEF\xBB\xBF" "bom", "\"\\uFEFFbom\""},
        {"\xEF\xBF\xBE", "\"\\uFFFE\""},
        {"\"\\\t", "\"\\\"\\\\\\t\""},
        {" a\tb ", "\" a\\tb \""},
    };
    for (const auto& c : cases) EXPECT_EQ(yamlScalar(c.text), c.expected) << c.text;
}

// Long texts that start like numbers: a long number is quoted (without a
// stack-deep match), a long text that only starts with a digit is not.
TEST(YamlScalar, LongTexts) {
    std::string digits(100000, '7');
    EXPECT_EQ(yamlScalar(digits), "\"" + digits + "\"");
    std::string words = "1 " + std::string(100000, 'w');
    EXPECT_EQ(yamlScalar(words), words);
    // The long run of blanks delays the character that shows this is no number, a hard case for a
    // matcher that backtracks or recurses for each character.
    std::string spaced = "1" + std::string(100000, ' ') + "q";
    EXPECT_EQ(yamlScalar(spaced), spaced);
}

// Every text comes back unchanged as a value, a key and a sequence item.
TEST(YamlScalar, ReadsBackUnchanged) {
    // Some literals are split, such as the byte order mark before "bom", because a hex escape in
    // C++ takes in every hex digit that follows, and "b" is one. The NUL text needs its explicit
    // length, or it would end up empty. Byte sequences that are not valid UTF-8 must come back
    // unchanged too.
    std::vector<std::string> texts = {
        "abc", "", " ", "  ", "a b", " a", "a ", "-", "- a", "--", "---", "....", "?", ":", "a:", "a: b", "a #b",
        "#", "&", "*", "!", "|", ">", "%", "@", "`", "'", "\"", "[", "]", "{", "}", ",", "a,b", "{x}", "[1, 2]",
        "key: [x]", "a\tb", "\t", "a\nb", "\n", "\n\n", "a\n", " a\n", "a \n", "a\r\nb", "\r", "\\", "\\n",
        "it's", "'quoted'", "\"dq\"", "é", "😀", "\xC2\x85", "\xE2\x80\xA8", "\xEF\xBB\xBF", std::string("\0", 1),
        "\x7F", "123", "1.5", "0x1F", "yes", "NO", "~", "null", "2001-12-14", "<<", "=", "host:443", "a=b",
        "!!str", "&anchor", "*alias", "%TAG", "a\n---\nb", "a\n...\n", "# c", "a # c", "x:", "x::y", "-1-",
        "\xFF\xFE", "ok\xC3", "a\xE2\x82", "\x80",
        // bidi controls: U+202E, U+2066, U+200F, U+061C, inside and alone
        "ab\xE2\x80\xAE" "cd", "\xE2\x81\xA6", "x\xE2\x80\x8F", "\xD8\x9C!",
    };
    // Covers 0x01 to 0x7E; NUL and 0x7F are in the list above. Each character is tried alone,
    // inside a word, first, last, before a space and after one, because its meaning depends on its
    // neighbours: "a: b" and "a #b" are special, "a:b" and "a#b" are not.
    for (char c = 1; c < 0x7F; ++c) {
        texts.push_back(std::string(1, c));
        texts.push_back(std::string("a") + c + "b");
        texts.push_back(std::string(1, c) + "a");
        texts.push_back(std::string("a") + c);
        texts.push_back(std::string("a") + c + " b");
        texts.push_back(std::string("a ") + c + "b");
    }
    for (const auto& t : texts) {
        // The text is a key, a value and a sequence item in one document. The entry "list" after
        // it shows that a badly ended scalar does not swallow what follows.
        std::string yaml = emitYaml(map({{t, text(t)}, {"list", seq({text(t), text("end")})}}));
        YAML::Node back;
        try {
            // A parse error is recorded together with the YAML that caused it, and the loop goes
            // on, so one unreadable text does not hide the others.
            back = YAML::Load(yaml);
        } catch (const YAML::Exception& e) {
            ADD_FAILURE() << "unreadable: " << e.what() << "\n" << yaml;
            continue;
        }
        // These two stop the test at once, because the iterator below may be dereferenced only if
        // the map has an entry.
        ASSERT_TRUE(back.IsMap()) << yaml;
        ASSERT_EQ(back.size(), 2u) << yaml;
        // The first entry is taken by position, not looked up by t, because the key is itself
        // under test and a lookup would not show what it was read as.
        auto entry = back.begin();
        EXPECT_EQ(entry->first.as<std::string>(), t) << yaml;
        EXPECT_EQ(entry->second.as<std::string>(), t) << yaml;
        EXPECT_EQ(back["list"][0].as<std::string>(), t) << yaml;
        EXPECT_EQ(back["list"][1].as<std::string>(), "end") << yaml;
    }
}

// The controls of bidirectional text never stand raw in the output: they
// would reorder the lines around them on a terminal.
TEST(YamlScalar, BidiControlsTravelAsEscapes) {
    const std::string controls[] = {"\xD8\x9C", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA", "\xE2\x80\xAE",
                                    "\xE2\x81\xA6", "\xE2\x81\xA9"};
    for (const auto& control : controls) {
        // The line break in the first text would normally lead to a literal block. Such a block
        // has no escapes, so the control has to force double quotes. The second text is the
        // control alone.
        std::string yaml = emitYaml(map({{"k", text("a" + control + "b\nline")}, {"p", text(control)}}));
        // Searches the output for the raw bytes, whatever style was chosen for the scalar.
        EXPECT_EQ(yaml.find(control), std::string::npos) << yaml;
        YAML::Node back = YAML::Load(yaml);
        EXPECT_EQ(back["k"].as<std::string>(), "a" + control + "b\nline");
        EXPECT_EQ(back["p"].as<std::string>(), control);
    }
}

// Plain scalars are what yaml-cpp tags "?": a quoted form must never be
// chosen where it would change what a typed reader gets.
TEST(YamlScalar, PlainOutputIsUntaggedAndQuotedOutputIsAString) {
    for (std::string t : {"abc", "1.2.3", "v0", "123", "true", ""}) {
        YAML::Node back = YAML::Load("k: " + yamlScalar(t));
        // The style is derived from the output: a scalar equal to its text is plain. "123", "true"
        // and the empty text come out quoted, and yaml-cpp gives quoted scalars the tag "!", so a
        // typed reader sees a string.
        bool plain = yamlScalar(t) == t;
        EXPECT_EQ(back["k"].Tag(), plain ? "?" : "!") << t;
        EXPECT_EQ(back["k"].as<std::string>(), t);
    }
}

// ---- Numbers ----------------------------------------------------------------

TEST(YamlDouble, FormatTable) {
    // Digits are the fewest that still identify the number. The exponent form starts at one
    // million (999999 against 1e+06) and below 0.0001 (0.0001 against 1e-05), with a sign and at
    // least two exponent digits. Zero keeps its sign. The literal 9007199254740993.0 lies halfway
    // between two doubles and is rounded to the even one before formatDouble sees it, hence the
    // final 2 in its digits.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "0"},
        {-0.0, "-0"},
        {1.0, "1"},
        {-3.0, "-3"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {100000.0, "100000"},
        {123456.0, "123456"},
        {999999.0, "999999"},
        {1000000.0, "1e+06"},
        {1500000.0, "1.5e+06"},
        {1234567.0, "1.234567e+06"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {0.00001, "1e-05"},
        {-2.5e-7, "-2.5e-07"},
        {1e21, "1e+21"},
        {1e100, "1e+100"},
        {5e-324, "5e-324"},
        {9007199254740993.0, "9.007199254740992e+15"},
        {std::numeric_limits<double>::infinity(), ".inf"},
        {-std::numeric_limits<double>::infinity(), "-.inf"},
        {std::numeric_limits<double>::quiet_NaN(), ".nan"},
    };
    // Compares texts only, so NaN, which is not equal to itself, needs no special case.
    for (const auto& [value, expected] : cases) EXPECT_EQ(formatDouble(value), expected) << expected;
}

TEST(YamlDouble, ShortestFormReadsBackExactly) {
    // The seed is fixed, so a failing value turns up again on the next run with the same standard
    // library.
    std::mt19937_64 random(12345);
    // Powers of ten from -30 to 30 give values on both sides of the limits between the plain and
    // the exponent form.
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    for (int i = 0; i < 2000; ++i) {
        double value = mantissa(random) * std::pow(10.0, exponent(random));
        std::string s = formatDouble(value);
        // Exact equality is meant: the text must lead back to the very same double, both through
        // the C library and through yaml-cpp.
        EXPECT_EQ(std::strtod(s.c_str(), nullptr), value) << s;
        EXPECT_EQ(YAML::Load("v: " + s)["v"].as<double>(), value) << s;
    }
}

// ---- Key order --------------------------------------------------------------

TEST(YamlKeyOrder, PairTable) {
    struct Pair {
        std::string less, greater;
    };
    // Where two texts part inside a run of digits, the whole runs are compared, not what is left
    // of them. "19" and "1001" part after the shared "1"; the rests 9 and 001 would put "1001"
    // first, while the runs 19 and 1001 give the right order. The twenty-digit case does not fit
    // 64 bits, so runs cannot be compared as machine integers.
    const std::vector<Pair> pairs = {
        {"a", "b"},
        {"B", "a"},                // code point: upper case first
        {"a", "ab"},               // prefix first
        {"", "a"},
        {"a2", "a10"},             // digit runs by value
        {"a9z", "a10"},            // ... also where the runs have different lengths
        {"x1", "x01"},             // same value: shorter run first
        {"x1a", "x01"},            // equal values: the shorter run first
        {"v1-beta", "v10"},        // the run "1" against "10"
        {"105", "1005"},           // runs include the common leading digits
        {"19", "1001"},
        {"n99999999999999999999", "n100000000000000000000"},  // no overflow
        {"a1", "ab"},              // non-letter before letter
        {"a-b", "ab"},
        {"a_", "ab"},
        {"a1x", "a10"},            // right after a digit the letter ends the run: "1" < "10"
        {"a1x", "a1-"},            // ... and comes before a non-letter
        {"a-b", "a_b"},            // two non-letters, no digits: code point
        {"k:", "k9"},              // a digit run against no run
        {"item_a", "item1"},
        {"z", "é"},                // letters beyond ASCII compare by code point
        {"a!", "aé"},
    };
    for (const auto& p : pairs) {
        EXPECT_TRUE(yamlKeyLess(p.less, p.greater)) << p.less << " < " << p.greater;
        // The reverse must be false as well, or a comparison that answers true to everything would
        // pass.
        EXPECT_FALSE(yamlKeyLess(p.greater, p.less)) << p.greater << " < " << p.less;
    }
    // A key is not less than itself, which std::sort relies on when keys repeat.
    for (std::string k : {"", "a", "a10", "x01"}) EXPECT_FALSE(yamlKeyLess(k, k)) << k;
}

TEST(YamlKeyOrder, SortsFieldNamesAndMapKeys) {
    std::vector<std::string> keys = {"item10", "itema", "item2", "Item3", "item", "item_a", "item1",
                                     "createdAt", "vcpus", "memoryGib", "id", "diskSizeGib2", "diskSizeGib10"};
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return yamlKeyLess(a, b); });
    // The rules show up together: the upper-case "Item3" leads, "item" precedes the names it
    // begins, "_" sorts before digits, digits before letters ("item10" before "itema"), and 2
    // comes before 10 by value.
    EXPECT_EQ(keys, (std::vector<std::string>{"Item3", "createdAt", "diskSizeGib2", "diskSizeGib10", "id", "item",
                                              "item_a", "item1", "item2", "item10", "itema", "memoryGib", "vcpus"}));
}

// A strict weak order, or std::sort misbehaves: check it on every triple.
TEST(YamlKeyOrder, IsAStrictWeakOrder) {
    // Mixes leading zeros, runs ended by a letter, a sign or the end of the text, and keys without
    // letters. These are the places where one rule hands over to another, and where an order is
    // most easily made circular.
    const std::vector<std::string> keys = {"", "a", "A", "a1", "a01", "a001", "a10", "a2", "a-", "a_", "a1b",
                                           "a1-", "a1_", "a0", "a00", "0", "00", "1", "10", "-", "_", "é", "z9",
                                           "z09", "z9a", "z10a", "a1-", "ab", "a:", "1b", "1-", "a9", "a9-"};
    for (const auto& a : keys) {
        for (const auto& b : keys) {
            if (a != b) {
                // Exactly one direction must hold for two different keys. That is stricter than a
                // weak order, which would allow ties: even "a1" and "a01", equal in value, have a
                // fixed order. The test on the values also skips "a1-", which is in the list
                // twice.
                EXPECT_NE(yamlKeyLess(a, b), yamlKeyLess(b, a)) << a << " vs " << b;
            }
            for (const auto& c : keys) {
                // Transitivity: two steps up must also be a step up when taken directly.
                if (yamlKeyLess(a, b) && yamlKeyLess(b, c)) {
                    EXPECT_TRUE(yamlKeyLess(a, c)) << a << " < " << b << " < " << c;
                }
            }
        }
    }
}

}  // namespace
}  // namespace zarn
