/*
 * Checks the command-line parser: which words are options, values or positional words, how texts
 * become typed values, and what errors and listings look like. Options are registered with a
 * FlagSet together with the variables or FlagValue objects that receive the results, and parse
 * then writes straight into those. An empty Err means success, so a successful parse is written as
 * EXPECT_FALSE or ASSERT_FALSE. The table tests build a new set for each case, because values and
 * the record of set options live on in the objects. Failures are checked both as a single line of
 * text and as the parts shown to the user.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zarn {
namespace {

using Words = std::vector<std::string>;

// How text output shows a parse failure: its parts in order.
std::string shown(const Err& err) {
    std::string text;
    // A successful parse has no parts to show and gives an empty string.
    if (err)
        for (const auto& part : err->shown()) text += part.text;
    return text;
}

// A set with one option of each kind; its usage printer leaves a marker so a
// test can see where the failure's text form holds it.
struct Options {
    // The set writes into the members below, so an Options object must stay in place while its set
    // is in use.
    FlagSet set{"t"};
    std::string s;
    std::int64_t n = 0;
    bool b = false;
    StringSlice tags;

    Options() {
        // Without this the set prints its own usage with a full option listing, and each expected
        // failure text would have to repeat it.
        set.setUsage([](std::ostream& os) { os << "USAGE\n"; });
        set.stringVar(s, "s", "def", "a string");
        set.intVar(n, "n", 0, "an int");
        set.boolVar(b, "b", false, "a bool");
        set.var(tags, "tag", "repeatable");
    }
};

// A custom value whose texts are checked by the value itself.
class PairValue : public FlagValue {
public:
    Err set(std::string_view text) override {
        // Only the reason is returned. The set adds the option's name and the quoted text, giving
        // for example: invalid value "x\n" for flag -m: bad pair.
        if (text.find('=') == std::string_view::npos) return Error("bad pair");
        // Makes an owned string, since the view may refer to text that does not outlive the call.
        pairs_.emplace_back(text);
        return {};
    }
    // Shows just the latest pair, and nothing while there is none.
    std::string str() const override { return pairs_.empty() ? "" : pairs_.back(); }
    std::string_view typeWord() const override { return "pairs"; }

private:
    std::vector<std::string> pairs_;
};

// A boolean-like custom value that refuses every text.
class StubbornBool : public FlagValue {
public:
    Err set(std::string_view) override { return Error("read only"); }
    std::string str() const override { return "false"; }
    // Lets the option stand without a value, so both -lock and -lock=true reach set and its
    // refusal.
    bool isBoolFlag() const override { return true; }
    std::string zeroText() const override { return "false"; }
};

TEST(FlagSet, Syntax) {
    struct Case {
        Words words;
        std::string s;
        std::int64_t n;
        bool b;
        Words tags;
        Words args;
    };
    // One dash or two mean the same, and a value follows as the next word or after the first "=",
    // so -s=a=b gives a=b. A boolean does not take the next word: in "-b x" the x is positional.
    // Here the first positional word ends the options, so "x -b" leaves b false and keeps both
    // words. A "--" also ends them but is itself dropped, which is why "-- --" leaves one.
    const Case cases[] = {
        {{}, "def", 0, false, {}, {}},
        {{"-s", "x"}, "x", 0, false, {}, {}},
        {{"--s", "x"}, "x", 0, false, {}, {}},
        {{"-s=x"}, "x", 0, false, {}, {}},
        {{"--s=x"}, "x", 0, false, {}, {}},
        {{"-s="}, "", 0, false, {}, {}},
        {{"-s=a=b"}, "a=b", 0, false, {}, {}},
        {{"-s", "-5"}, "-5", 0, false, {}, {}},  // a word that names no option is a value
        {{"-s", "-zz"}, "-zz", 0, false, {}, {}},
        {{"-s", "-"}, "-", 0, false, {}, {}},
        {{"-s=-n"}, "-n", 0, false, {}, {}},  // after "=" anything is
        {{"-s=--"}, "--", 0, false, {}, {}},
        {{"-s", "a", "-s", "b"}, "b", 0, false, {}, {}},
        {{"-n", "5", "--n=7"}, "def", 7, false, {}, {}},
        {{"-b", "x"}, "def", 0, true, {}, {"x"}},
        {{"-b=false", "-b"}, "def", 0, true, {}, {}},
        {{"-b", "-b=0"}, "def", 0, false, {}, {}},
        {{"-tag", "a", "--tag=b", "-tag", "a"}, "def", 0, false, {"a", "b", "a"}, {}},
        {{"x", "-b"}, "def", 0, false, {}, {"x", "-b"}},
        {{"-b", "x", "-n", "1"}, "def", 0, true, {}, {"x", "-n", "1"}},
        {{"-", "-b"}, "def", 0, false, {}, {"-", "-b"}},
        {{"-b", "--", "-n", "1"}, "def", 0, true, {}, {"-n", "1"}},
        {{"--", "--"}, "def", 0, false, {}, {"--"}},
        {{"-n", "-3", ""}, "def", -3, false, {}, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        // Starts each case from the registered defaults, so options the words do not name must
        // still read "def", 0, false and no tags.
        Options o;
        EXPECT_FALSE(o.set.parse(c.words));
        EXPECT_EQ(o.s, c.s);
        EXPECT_EQ(o.n, c.n);
        EXPECT_EQ(o.b, c.b);
        EXPECT_EQ(o.tags.values(), c.tags);
        EXPECT_EQ(o.set.args(), c.args);
        EXPECT_TRUE(o.set.parsed());
    }
}

TEST(FlagSet, InterspersedOptionsFollowPositionalWords) {
    struct Case {
        Words words;
        std::string s;
        bool b;
        Words args;
    };
    // Positional words are collected and parsing goes on after them. For "x -s y z" the x is kept,
    // s takes y, and z is kept, leaving x and z; without this mode s would stay "def" and all four
    // words would remain. A "--" in option position still ends the options, so the -b after it is
    // an ordinary word.
    const Case cases[] = {
        {{"x", "-b"}, "def", true, {"x"}},
        {{"x", "-s", "y", "z"}, "y", false, {"x", "z"}},
        {{"-s", "a", "x", "-s", "b"}, "b", false, {"x"}},  // the later value wins
        {{"-", "-b"}, "def", true, {"-"}},                 // a lone dash is a positional word
        {{"x", "-s=-b"}, "-b", false, {"x"}},
        {{"x", "--", "-b", "y"}, "def", false, {"x", "-b", "y"}},
        {{"x", "-s=--", "y"}, "--", false, {"x", "y"}},  // "--" as a value ends nothing
        {{"--", "--"}, "def", false, {"--"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Options o;
        o.set.setInterspersed(true);
        EXPECT_FALSE(o.set.parse(c.words));
        EXPECT_EQ(o.s, c.s);
        EXPECT_EQ(o.b, c.b);
        EXPECT_EQ(o.set.args(), c.args);
    }
}

TEST(FlagSet, AnOptionOfTheFallbackSetIsSetThere) {
    FlagSet group("g");
    std::string region, groupS;
    group.stringVar(region, "region", "", "");
    // Both sets define s, which lets the test show which one is asked first.
    group.stringVar(groupS, "s", "group", "");
    Options command;
    // The set is passed by address, so the group must outlive the parsing done through the
    // command.
    command.set.setFallback(&group);
    command.set.setInterspersed(true);
    ASSERT_FALSE(command.set.parse({"x", "-region", "eu", "-s", "mine"}));
    // The command does not define region, so the group's variable receives eu and the group alone
    // records it as set. Asking the command's isSet for such an option therefore gives false.
    EXPECT_EQ(region, "eu");
    EXPECT_TRUE(group.isSet("region"));
    EXPECT_FALSE(command.set.isSet("region"));
    EXPECT_EQ(command.s, "mine");  // its own option first
    EXPECT_EQ(groupS, "group");
    EXPECT_EQ(command.set.args(), Words{"x"});
}

TEST(FlagSet, AnUnknownOptionCloseToAKnownOneIsSuggested) {
    struct Case {
        std::string word;
        std::string suggestion;
    };
    // A suggestion covers a dropped letter (projct), swapped letters (regoin) and a shortened name
    // (proj). Words too far from any known name, such as pj, get none.
    const Case cases[] = {
        {"-projct", "project"}, {"-proj", "project"}, {"-jsn", "json"}, {"--verbos", "verbose"},
        {"-regoin", "region"},  {"-x", ""},           {"-pj", ""},      {"-zzzz", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        FlagSet set("t");
        set.setUsage([](std::ostream& os) { os << "USAGE\n"; });
        std::string project, region;
        set.stringVar(project, "project", "", "");
        set.stringVar(region, "region", "", "");
        // These names are not defined here, so using them is still an error, but they can be
        // suggested: -jsn leads to json.
        set.setOtherNames({"json", "verbose"});
        auto err = set.parse({c.word});
        ASSERT_TRUE(err);
        EXPECT_EQ(err->kind(), ErrorKind::Usage);
        const std::string name = c.word.substr(c.word.starts_with("--") ? 2 : 1);
        // The message shows one dash however many were typed: --verbos is reported as -verbos,
        // followed by the line suggesting -verbose and then the usage marker.
        std::string wanted = "flag provided but not defined: -" + name + "\n";
        if (!c.suggestion.empty()) wanted += "did you mean \"-" + c.suggestion + "\"?\n";
        EXPECT_EQ(shown(err), wanted + "USAGE\n");
    }
}

TEST(FlagSet, RecordsWhichOptionsTheWordsSet) {
    Options o;
    // "rest" is positional, so has does not know it. By contrast tag is known to has but not to
    // isSet, as no word set it.
    ASSERT_FALSE(o.set.parse({"-s=def", "-b=false", "rest"}));
    EXPECT_TRUE(o.set.isSet("s"));  // set, even to its default
    EXPECT_TRUE(o.set.isSet("b"));
    EXPECT_FALSE(o.set.isSet("n"));
    EXPECT_FALSE(o.set.isSet("tag"));
    EXPECT_TRUE(o.set.has("tag"));
    EXPECT_FALSE(o.set.has("rest"));
    // Sorted by name, not in the order of registration, which was s, n, b, tag.
    EXPECT_EQ(o.set.names(), (Words{"b", "n", "s", "tag"}));
}

TEST(FlagSet, BooleanTexts) {
    const std::pair<const char*, bool> accepted[] = {
        {"1", true},  {"t", true},  {"T", true},  {"TRUE", true},   {"true", true},   {"True", true},
        {"0", false}, {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false},
    };
    for (auto [text, want] : accepted) {
        SCOPED_TRACE(text);
        Options o;
        // Starts from the opposite value so that the parse itself must write the result; otherwise
        // the false texts would pass on the default alone.
        o.b = !want;
        EXPECT_FALSE(o.set.parse({std::string("-b=") + text}));
        EXPECT_EQ(o.b, want);
    }
    // Only lower case, upper case and a leading capital are accepted for the words, so tRUE fails.
    // Spaces are not trimmed, and an empty text after "=" is an error rather than a plain -b.
    for (const char* text : {"", "yes", "no", "on", "tRUE", "2", " true"}) {
        SCOPED_TRACE(text);
        Options o;
        auto err = o.set.parse({std::string("-b=") + text});
        ASSERT_TRUE(err);
        EXPECT_EQ(err->text(), "invalid boolean value \"" + std::string(text) + "\" for -b: parse error");
    }
}

TEST(FlagSet, IntegerTexts) {
    struct Case {
        const char* text;
        std::int64_t value;
        const char* reason;  // nullptr when the text is accepted
    };
    // A prefix selects the base, and a plain leading zero means octal: 017 is 15, while 08 fails
    // because 8 is no octal digit. Underscores need such a prefix, so 0_7 passes and 1_000 does
    // not, and each must be followed by a digit. The smallest value has a magnitude one above the
    // largest, so 9223372036854775808 is accepted with a minus sign and out of range without one.
    const Case cases[] = {
        {"42", 42, nullptr},
        {"+42", 42, nullptr},
        {"-42", -42, nullptr},
        {"0", 0, nullptr},
        {"-0", 0, nullptr},
        {"0x1F", 31, nullptr},
        {"0X1f", 31, nullptr},
        {"-0x10", -16, nullptr},
        {"0o17", 15, nullptr},
        {"0O17", 15, nullptr},
        {"017", 15, nullptr},
        {"0b101", 5, nullptr},
        {"0B101", 5, nullptr},
        {"0x_1F", 31, nullptr},
        {"0b1_0_1", 5, nullptr},
        {"0x7fff_ffff_ffff_ffff", INT64_MAX, nullptr},
        {"1_000", 0, "parse error"},
        {"-1_000", 0, "parse error"},
        {"0_7", 7, nullptr},
        {"9223372036854775807", INT64_MAX, nullptr},
        {"-9223372036854775808", INT64_MIN, nullptr},
        {"-0x8000000000000000", INT64_MIN, nullptr},
        {"9223372036854775808", 0, "value out of range"},
        {"-9223372036854775809", 0, "value out of range"},
        {"0x8000000000000000", 0, "value out of range"},
        {"99999999999999999999", 0, "value out of range"},
        {"99999999999999999999x", 0, "value out of range"},  // the overflow is met first
        {"", 0, "parse error"},
        {"-", 0, "parse error"},
        {"abc", 0, "parse error"},
        {"12a", 0, "parse error"},
        {"08", 0, "parse error"},
        {"0x", 0, "parse error"},
        {"0xg", 0, "parse error"},
        {"0b2", 0, "parse error"},
        {"0o8", 0, "parse error"},
        {"1__0", 0, "parse error"},
        {"_1", 0, "parse error"},
        {"1_", 0, "parse error"},
        {"0x_", 0, "parse error"},
        {"0x1__F", 0, "parse error"},
        {"--1", 0, "parse error"},
        {"+-1", 0, "parse error"},
        {"1e3", 0, "parse error"},
        {" 1", 0, "parse error"},
        {"1.0", 0, "parse error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Options o;
        // Passing the text as its own word also covers -42, "-", --1 and the empty word: none of
        // them names an option of this set, so each is taken as the value of n.
        auto err = o.set.parse({"-n", c.text});
        if (c.reason == nullptr) {
            EXPECT_FALSE(err);
            EXPECT_EQ(o.n, c.value);
        } else {
            ASSERT_TRUE(err);
            EXPECT_EQ(err->text(), "invalid value \"" + std::string(c.text) + "\" for flag -n: " + c.reason);
            // A refused text leaves the target at its default, even when the digits before the bad
            // character were valid, as in 12a.
            EXPECT_EQ(o.n, 0);
        }
    }
}

TEST(FlagSet, ErrorsShowTheMessageThenTheUsage) {
    struct Case {
        Words words;
        std::string message;
    };
    // An option's name ends at "=" and is reported with one dash, so --nope=1 becomes -nope. Three
    // dashes or an empty name are bad syntax rather than an unknown option. Refused values are
    // quoted with escapes, so the tab in "1\t2" is shown as \t and the message stays on one line.
    const Case cases[] = {
        {{"-x"}, "flag provided but not defined: -x"},
        {{"--nope=1", "-s", "a"}, "flag provided but not defined: -nope"},
        {{"-b", "-x"}, "flag provided but not defined: -x"},
        {{"---s"}, "bad flag syntax: ---s"},
        {{"-=s"}, "bad flag syntax: -=s"},
        {{"--=s"}, "bad flag syntax: --=s"},
        {{"-s"}, "flag needs an argument: -s"},
        {{"-b", "--n"}, "flag needs an argument: -n"},
        // A word that names an option is not the value of the one before it.
        {{"-s", "-n"}, "flag needs an argument: -s"},
        {{"-s", "--b=false"}, "flag needs an argument: -s"},
        {{"-s", "--"}, "flag needs an argument: -s"},
        {{"-n", "-tag", "x"}, "flag needs an argument: -n"},
        {{"-s", "-other"}, "flag needs an argument: -s"},  // a name known elsewhere
        {{"-n", "ten"}, "invalid value \"ten\" for flag -n: parse error"},
        {{"-n=1\t2"}, "invalid value \"1\\t2\" for flag -n: parse error"},
        {{"-n=0x8000000000000000"}, "invalid value \"0x8000000000000000\" for flag -n: value out of range"},
        {{"-b=maybe"}, "invalid boolean value \"maybe\" for -b: parse error"},
        {{"-b="}, "invalid boolean value \"\" for -b: parse error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Options o;
        // Makes -other a recognised name without defining it, so "-s -other" is reported as a
        // missing value. An unrecognised name such as -zz would have become the value of s.
        o.set.setOtherNames({"other"});
        auto err = o.set.parse(c.words);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->text(), c.message);
        EXPECT_EQ(err->kind(), ErrorKind::Usage);
        EXPECT_FALSE(o.set.helpRequested());
        // The error's text is the message alone; the usage is added only in the parts shown to the
        // user.
        EXPECT_EQ(shown(err), c.message + "\nUSAGE\n");
    }
}

TEST(FlagSet, CustomValuesReportTheirOwnReasons) {
    FlagSet set("t");
    PairValue pairs;
    StubbornBool stubborn;
    set.var(pairs, "m", "pairs");
    set.var(stubborn, "lock", "a lock");

    // The first pair is accepted and the second refused, since it has no "=". Its newline is
    // escaped in the message.
    auto e = set.parse({"-m", "a=1", "-m", "x\n"});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text(), "invalid value \"x\\n\" for flag -m: bad pair");

    // The same set can parse again after a failure. A bare boolean has no text to quote, so this
    // message differs from the one for -lock=true below.
    e = set.parse({"-lock"});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text(), "invalid boolean flag lock: read only");

    e = set.parse({"-lock=true"});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text(), "invalid boolean value \"true\" for -lock: read only");
}

TEST(FlagSet, HelpRequest) {
    // After an option that lacks its value too: "-s -h" asks for help.
    for (const Words& words : {Words{"-h"}, Words{"--help"}, Words{"-help=x"}, Words{"-b", "-h", "-x"}, Words{"-s", "-h"},
                               Words{"-n", "--help", "-x"}}) {
        SCOPED_TRACE(::testing::PrintToString(words));
        // Parsing stops at the help word, so the undefined -x after it in two of these cases is
        // not reported.
        Options o;
        auto err = o.set.parse(words);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->text(), "flag: help requested");
        EXPECT_EQ(err->kind(), ErrorKind::Help);
        EXPECT_TRUE(o.set.helpRequested());
        // Asking for help shows the usage without a message line above it, unlike the other
        // failures.
        EXPECT_EQ(shown(err), "USAGE\n");
    }

    // A set that defines the name keeps it as an ordinary option.
    FlagSet set("t");
    bool help = false;
    set.boolVar(help, "help", false, "");
    EXPECT_FALSE(set.parse({"-help"}));
    EXPECT_TRUE(help);
    EXPECT_FALSE(set.helpRequested());
    // Only the name help was defined, so -h still asks for help.
    auto e = set.parse({"-h"});
    ASSERT_TRUE(e);
    EXPECT_TRUE(set.helpRequested());
}

TEST(FlagSet, DefaultUsageListsTheOptions) {
    // No usage printer is installed here, so the set's name appears in the heading and the options
    // are listed below it.
    FlagSet set("projects");
    std::string name;
    // The back-quoted word becomes the placeholder after -name, and the quotes are dropped from
    // the description.
    set.stringVar(name, "name", "", "the `name` to use");
    auto e = set.parse({"-name"});
    ASSERT_TRUE(e);
    EXPECT_EQ(shown(e),
              "flag needs an argument: -name\n"
              "Usage of projects:\n"
              "  -name name\n"
              "    \tthe name to use\n");
}

TEST(FlagSet, SetFromTextCountsAsSet) {
    Options o;
    // Applies a text without any command-line words but by the same rules, so 0x10 gives 16, and
    // the option then counts as set.
    EXPECT_FALSE(o.set.setFromText("n", "0x10"));
    EXPECT_EQ(o.n, 16);
    EXPECT_TRUE(o.set.isSet("n"));

    auto e = o.set.setFromText("b", "yes");
    ASSERT_TRUE(e);
    // The bare reason comes back, without the "invalid value" wording that parse adds, so a caller
    // can supply its own context. A refused text does not mark the option as set.
    EXPECT_EQ(e->text(), "parse error");
    EXPECT_FALSE(o.set.isSet("b"));

    e = o.set.setFromText("n", "9223372036854775808");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text(), "value out of range");

    // An unknown name is reported as an error, not ignored.
    e = o.set.setFromText("missing", "1");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text(), "no such flag -missing");
}

TEST(FlagSet, Listing) {
    std::ostringstream err;
    FlagSet set("t");
    std::string config, context, quoted, onlyOne;
    std::int64_t verbose = 0, retries = 0;
    bool json = false, v = false, on = false, x = false;
    StringSlice tags;
    PairValue pairs;
    ASSERT_FALSE(pairs.set("k=v"));  // a custom value's current text is its default
    set.stringVar(config, "config", "/home/ann/.config/zarn/zarn.yml", "the path to a config file to use");
    set.stringVar(context, "context", "", "the name of a config context to use");
    // Quotes and a newline in the default check that text defaults are listed quoted and escaped.
    set.stringVar(quoted, "quoted", "say \"hi\"\n", "a text default with quotes");
    set.intVar(verbose, "verbose", 0, "output verbosity 0-2");
    // The line break in the description must continue under the same indentation in the listing.
    set.intVar(retries, "retries", -3, "how often to try\nbefore giving up");
    set.boolVar(json, "json", false, "json output");
    set.boolVar(v, "v", false, "short boolean");
    // Booleans normally show no placeholder, but a back-quoted word gives them one, so this is
    // listed as "-on mode".
    set.boolVar(on, "on", true, "a `mode` switch");
    set.boolVar(x, "X", false, "upper case sorts first");
    set.var(tags, "tag", "a tag, repeatable");
    // The back-quoted text takes precedence over the value's own type word, so the listing says
    // key=value and not pairs.
    set.var(pairs, "m", "metadata `key=value` pairs");
    // A single back quote marks no placeholder: it stays in the description and the type word
    // string is used.
    set.stringVar(onlyOne, "only-one", "", "a lone ` back quote");

    set.printDefaults(err);
    // Names sort by character code, which puts X before the lower-case ones. Empty, zero and false
    // defaults are left out. Text defaults are quoted, but the custom value's k=v is not.
    EXPECT_EQ(err.str(),
              "  -X\tupper case sorts first\n"
              "  -config string\n"
              "    \tthe path to a config file to use (default \"/home/ann/.config/zarn/zarn.yml\")\n"
              "  -context string\n"
              "    \tthe name of a config context to use\n"
              "  -json\n"
              "    \tjson output\n"
              "  -m key=value\n"
              "    \tmetadata key=value pairs (default k=v)\n"
              "  -on mode\n"
              "    \ta mode switch (default true)\n"
              "  -only-one string\n"
              "    \ta lone ` back quote\n"
              "  -quoted string\n"
              "    \ta text default with quotes (default \"say \\\"hi\\\"\\n\")\n"
              "  -retries int\n"
              "    \thow often to try\n"
              "    \tbefore giving up (default -3)\n"
              "  -tag value\n"
              "    \ta tag, repeatable\n"
              "  -v\tshort boolean\n"
              "  -verbose int\n"
              "    \toutput verbosity 0-2\n");

    // The listing shows the registered defaults, not values parsed since.
    ASSERT_FALSE(set.parse({"-verbose=2", "-context=c"}));
    std::ostringstream again;
    set.printDefaults(again);
    EXPECT_EQ(again.str(), err.str());
}

TEST(FlagSet, ListingOfAOneLetterTypedOption) {
    std::ostringstream err;
    FlagSet set("t");
    std::int64_t n = 0;
    set.intVar(n, "n", 5, "count");
    set.printDefaults(err);
    // The description shares the line only when a one-letter option has no placeholder, as -v does
    // in the test above. Here "int" follows the name, so the description moves to the next line.
    EXPECT_EQ(err.str(), "  -n int\n    \tcount (default 5)\n");
}

TEST(StringSliceValue, CollectsInOrderAndJoinsWithCommas) {
    StringSlice slice;
    EXPECT_EQ(slice.str(), "");
    // With nothing collected the text equals the zero text, in keeping with the listing above,
    // where tag shows no default.
    EXPECT_EQ(slice.str(), slice.zeroText());
    EXPECT_FALSE(slice.set("a"));
    EXPECT_FALSE(slice.set(""));
    EXPECT_FALSE(slice.set("b,c"));
    EXPECT_EQ(slice.values(), (Words{"a", "", "b,c"}));
    // The joined text cannot be split back reliably: three values, one empty and one holding a
    // comma, read like four. Use values() where the elements matter.
    EXPECT_EQ(slice.str(), "a,,b,c");
    EXPECT_EQ(slice.typeWord(), "value");
    EXPECT_FALSE(slice.isBoolFlag());
}

}  // namespace
}  // namespace zarn
