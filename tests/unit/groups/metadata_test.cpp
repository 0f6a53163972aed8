// Metadata as an option value: parsing "k=v,k=v", the byte limits, the sorted
// text form, and what a failed Set leaves behind.
#include <gtest/gtest.h>

#include <sstream>

#include "groups/metadata.h"
#include "cli/flags.h"

namespace zarn {
namespace {

using Pairs = std::map<std::string, std::string>;

// Drives a Metadata value through set and checks what map, str, slice and validate report
// afterwards. The table tests build a new object for each row, because set merges into the pairs
// already held and a shared object would carry keys from one row into the next. An error from set
// gives only a message, while validate looks at the stored pairs and also names the key at fault.
// The last test binds the value to a FlagSet, which writes into it during parse, so the object has
// to outlive that call.
TEST(MetadataTest, SetParsesPairs) {
    struct Case {
        std::string text;
        Pairs pairs;
        std::string str;
    };
    const Case cases[] = {
        {"foo=bar,baz=bat", {{"foo", "bar"}, {"baz", "bat"}}, "baz=bat,foo=bar"},
        {"a=1,a=2", {{"a", "2"}}, "a=2"},  // a later key replaces an earlier one
        {"a=", {{"a", ""}}, "a="},
        {"a = b", {{"a ", " b"}}, "a = b"},  // nothing is trimmed
        {"B=1,a=2,_=3", {{"B", "1"}, {"_", "3"}, {"a", "2"}}, "B=1,_=3,a=2"},  // byte order
        {"k=caf\xc3\xa9", {{"k", "caf\xc3\xa9"}}, "k=caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        Metadata metadata;
        EXPECT_EQ(metadata.set(c.text), std::nullopt) << c.text;
        EXPECT_EQ(metadata.map(), c.pairs) << c.text;
        EXPECT_EQ(metadata.str(), c.str) << c.text;
    }
}

TEST(MetadataTest, SetRefusesMalformedItemsByPosition) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Positions count the items between commas from 1, empty ones included: "a=b," has an empty
    // second item, and the empty text is a single empty item. "=x" does split into a key and a
    // value, so it gets past the parsing and fails the length check, whose message has no
    // position.
    const Case cases[] = {
        {"", "invalid key value pair at position 1"},
        {"a=b,", "invalid key value pair at position 2"},
        {"a=b=c", "invalid key value pair at position 1"},
        {"a=b,c,d=e", "invalid key value pair at position 2"},
        {"a=b,,c=d", "invalid key value pair at position 2"},
        {"=x", "invalid key length"},
    };
    for (const Case& c : cases) {
        Metadata metadata;
        auto err = metadata.set(c.text);
        ASSERT_TRUE(err.has_value()) << c.text;
        EXPECT_EQ(err->text(), c.message) << c.text;
    }
}

TEST(MetadataTest, ByteLimitsOfKeysAndValues) {
    const std::string key128(128, 'k'), key129(129, 'k');
    const std::string value256k(256000, 'v'), value256k1(256001, 'v');
    // Two-byte characters: 64 of them are 128 bytes, 65 are 130 bytes.
    std::string wideKey;
    for (int i = 0; i < 65; ++i) wideKey += "\xc3\xa9";

    Metadata metadata;
    EXPECT_EQ(metadata.set(key128 + "=" + value256k), std::nullopt);
    // substr counts bytes, so the cut at 128 leaves 64 whole characters. The uncut key of 65
    // characters is refused below, which shows that the limit is counted in bytes and not in
    // characters.
    EXPECT_EQ(metadata.set(wideKey.substr(0, 128) + "=x"), std::nullopt);

    struct Case {
        std::string text;
        std::string key;
        std::string message;
    };
    const Case cases[] = {
        {key129 + "=x", key129, "invalid key length"},
        {wideKey + "=x", wideKey, "invalid key length"},
        {"k=" + value256k1, "k", "invalid value"},
    };
    for (const Case& c : cases) {
        Metadata failing;
        auto err = failing.set(c.text);
        ASSERT_TRUE(err.has_value()) << c.message;
        EXPECT_EQ(err->text(), c.message);
        // validate finds the pair that the refused set left in the map. For the last row it
        // reports the key "k", although it is the value that is one byte too long.
        auto invalid = failing.validate();
        ASSERT_TRUE(invalid.has_value());
        EXPECT_EQ(invalid->key, c.key);
        EXPECT_EQ(invalid->error(), c.message);
    }
}

TEST(MetadataTest, FailedSetKeepsTheEarlierOrTheMergedMap) {
    Metadata metadata;
    ASSERT_EQ(metadata.set("a=1"), std::nullopt);
    // A malformed item: the earlier pairs stay.
    EXPECT_TRUE(metadata.set("b=2,c").has_value());
    // "b=2" is well formed and stands before the bad item, yet it is missing here: nothing is
    // merged until the whole text has been parsed.
    EXPECT_EQ(metadata.map(), (Pairs{{"a", "1"}}));
    // A failed limit check: the merged pairs are kept, and validate sees them.
    EXPECT_TRUE(metadata.set("b=2,=3").has_value());
    // The good pair "b=2" is stored along with the empty key that failed the check, and "a=1" is
    // still there from the first set.
    EXPECT_EQ(metadata.map(), (Pairs{{"", "3"}, {"a", "1"}, {"b", "2"}}));
    EXPECT_TRUE(metadata.validate().has_value());
}

TEST(MetadataTest, FreshRecordHasNoPairs) {
    Metadata metadata;
    EXPECT_EQ(metadata.str(), "");
    EXPECT_TRUE(metadata.map().empty());
    EXPECT_TRUE(metadata.slice().empty());
    // Having no pairs is valid, although set refuses an empty text as a malformed item.
    EXPECT_EQ(metadata.validate(), std::nullopt);
}

TEST(MetadataTest, SliceHoldsEveryKeyFollowedByItsValue) {
    Metadata metadata;
    ASSERT_EQ(metadata.set("foo=bar,baz=bat"), std::nullopt);
    auto flat = metadata.slice();
    ASSERT_EQ(flat.size(), 4u);
    Pairs back;
    // The step of two relies on the even size asserted above, which keeps i + 1 in range.
    // Collecting into a map leaves the order of the pairs in the flat list unchecked.
    for (std::size_t i = 0; i < flat.size(); i += 2) back[flat[i]] = flat[i + 1];
    EXPECT_EQ(back, metadata.map());
}

TEST(MetadataTest, AsAnOptionEveryOccurrenceMergesLeftToRight) {
    FlagSet set("create");
    Metadata metadata;
    set.var(metadata, "metadata", "additional metadata");
    // Only the first "=" of "--metadata=c=3" ends the flag name, so the value is "c=3". The last
    // occurrence replaces the 1 stored for "a" with 4 and leaves "b" and "c" alone.
    ASSERT_EQ(set.parse({"-metadata", "a=1,b=2", "--metadata=c=3", "-metadata", "a=4"}), std::nullopt);
    EXPECT_EQ(metadata.map(), (Pairs{{"a", "4"}, {"b", "2"}, {"c", "3"}}));

    // No default is listed for a fresh value; a malformed one is the parser's message.
    std::ostringstream listing;
    FlagSet fresh("create");
    Metadata none;
    fresh.var(none, "metadata", "additional metadata");
    fresh.printDefaults(listing);
    EXPECT_EQ(listing.str(), "  -metadata value\n    \tadditional metadata\n");

    fresh.setUsage([](std::ostream&) {});
    auto failed = fresh.parse({"-metadata", "x"});
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->text(), "invalid value \"x\" for flag -metadata: invalid key value pair at position 1");
}

}  // namespace
}  // namespace zarn
