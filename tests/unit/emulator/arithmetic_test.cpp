// Exact decimal prices, offer totals, and the two ways lists page.
#include <gtest/gtest.h>

#include "catalog.h"
#include "decimal.h"
#include "market.h"
#include "paging.h"

namespace zarn::emu {
namespace {

std::string text(const std::optional<Decimal>& d) { return d ? d->text() : "<none>"; }

// The scale is the number of digits after the point, and trailing zeros count: "-3.50" stays
// "-3.50". An exponent shifts the point, so "2.5e-3" gains two digits and becomes 0.0025, while
// "1.5E2" becomes the whole number 150. Zero has no sign, so "-0" prints as "0".
TEST(Decimal, ParsesAndPrintsWithItsOwnScale) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"0.0145", "0.0145"}, {"12", "12"},       {"-3.50", "-3.50"}, {"+7", "7"},         {".5", "0.5"},
        {"1.", "1"},          {"2.5e-3", "0.0025"}, {"1.5E2", "150"}, {"0.000137", "0.000137"}, {"-0", "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(Decimal::parse(c.in)), c.out) << c.in;
}

TEST(Decimal, RefusesWhatIsNotADecimalNumber) {
    // Blanks are not trimmed, and a comma is not a decimal point. The last two strings are
    // well-formed numbers, refused because parse bounds both the magnitude and the number of
    // decimals.
    for (const char* bad : {"", "-", ".", "1.2.3", "1e", "abc", "1,5", " 1", "1 ", "0x10", "1e99",
                            "0.0000000000000000001"}) {
        EXPECT_FALSE(Decimal::parse(bad)) << bad;
    }
}

TEST(Decimal, ProductsAndSumsAreExact) {
    // 0.1 + 0.2 is the classic case a double gets wrong.
    EXPECT_EQ(text(Decimal::parse("0.1")->plus(*Decimal::parse("0.2"))), "0.3");
    // A product keeps the scale of its factor: 145 * 2 = 290 at four decimals, printed with its
    // last zero. Even a product of zero keeps it, as the six decimals below show.
    EXPECT_EQ(text(Decimal::parse("0.0145")->times(2)), "0.0290");
    EXPECT_EQ(text(Decimal::parse("0.0021")->times(4)), "0.0084");
    EXPECT_EQ(text(Decimal::parse("0.000110")->times(0)), "0.000000");
    // A sum takes the larger of the two scales: 0.5 counts as 0.500000 before 0.000137 is added.
    EXPECT_EQ(text(Decimal::parse("0.5")->plus(*Decimal::parse("0.000137"))), "0.500137");
    EXPECT_EQ(text(Decimal::parse("-1.25")->plus(*Decimal::parse("1"))), "-0.25");
    // The largest int32 factor: 145 * 2147483647 = 311385128815, then four decimals are split off.
    EXPECT_EQ(text(Decimal::parse("0.0145")->times(2147483647)), "31138512.8815");
}

TEST(Decimal, OverflowIsReportedNotWrapped) {
    // Thirty nines, just under 10^30, must still parse.
    auto big = Decimal::parse("999999999999999999999999999999");
    ASSERT_TRUE(big);
    EXPECT_FALSE(big->times(1000000000));
    // The doubling has to fit, because its result is dereferenced at once. The second product,
    // about 2 * 10^36, has to come back empty.
    EXPECT_FALSE(big->times(2)->times(1000000));
}

TEST(Decimal, TrimsTrailingZerosDownToAScale) {
    // The argument is a floor for the scale, not a rounding. Zeros go from six decimals down to
    // four here; 0.000137 loses nothing because its last digit is not zero, and "0" is not padded
    // up to four.
    EXPECT_EQ(Decimal::parse("0.034000")->trimmed(4).text(), "0.0340");
    EXPECT_EQ(Decimal::parse("0.000000")->trimmed(4).text(), "0.0000");
    EXPECT_EQ(Decimal::parse("0.000137")->trimmed(4).text(), "0.000137");
    EXPECT_EQ(Decimal::parse("0")->trimmed(4).text(), "0");
    EXPECT_EQ(Decimal::parse("12.5000")->trimmed(0).text(), "12.5");
}

// Only the sign of compare's result carries meaning. Both numbers have to be brought to one scale
// first, or 10 at two decimals would not equal 1 at one decimal.
TEST(Decimal, ComparesAcrossScales) {
    EXPECT_EQ(Decimal::parse("0.10")->compare(*Decimal::parse("0.1")), 0);
    EXPECT_LT(Decimal::parse("0.0999")->compare(*Decimal::parse("0.1")), 0);
    EXPECT_GT(Decimal::parse("2")->compare(*Decimal::parse("1.999999")), 0);
    EXPECT_LT(Decimal::parse("-3")->compare(*Decimal::parse("0")), 0);
}

TEST(OfferPrice, TotalsFollowTheRequestedSize) {
    const HostConfig* config = catalog().findHostConfig("us-east-1", "std-a1");
    ASSERT_TRUE(config);
    // The totals below are worked out from these two catalog prices, so a change in the catalog
    // stops the test here instead of at a sum that is hard to explain.
    ASSERT_EQ(config->vcpuPriceHr, "0.0145");
    ASSERT_EQ(config->memoryGibPriceHr, "0.0021");
    // Two vCPUs give 2 * 0.0145 = 0.0290 and four GiB of memory 4 * 0.0021 = 0.0084. No GPU adds
    // 0, and the 20 of storage add 0.0022, which makes 0.0396.
    auto price = offerPrice(*config, 2, 4, 0, 20);
    ASSERT_TRUE(price);
    EXPECT_EQ(price->vcpu.text(), "0.0290");
    EXPECT_EQ(price->memory.text(), "0.0084");
    EXPECT_EQ(price->gpu.text(), "0");
    EXPECT_EQ(price->storage.text(), "0.0022");
    EXPECT_EQ(price->total.text(), "0.0396");
}

TEST(PageWindow, NumbersCountFromOneAndSizesHaveADefaultAndACap) {
    struct Case {
        int32_t number, size;
        size_t total;
        int32_t wantNumber, wantSize;
        // The window is half-open, [begin, end), and both ends are clamped to total.
        size_t begin, end;
    } cases[] = {
        {0, 0, 120, 1, kDefaultPageSize, 0, 50},   // nothing asked: the first page of the default size
        {1, 10, 25, 1, 10, 0, 10},
        {3, 10, 25, 3, 10, 20, 25},                // a short last page
        {4, 10, 25, 4, 10, 25, 25},                // past the end: empty
        {2, 5000, 3000, 2, kMaxPageSize, 1000, 2000},
        {2147483647, 1000, 10, 2147483647, 1000, 10, 10},  // no overflow on huge page numbers
    };
    // Begin is (number - 1) * size before clamping: page 3 of size 10 starts at 20. For the last
    // case that product is about 2 * 10^12, too large for 32 bits, so it has to be computed in a
    // wider type before it is clamped to 10.
    for (const auto& c : cases) {
        PageWindow w;
        ASSERT_TRUE(pageWindow(c.number, c.size, c.total, &w).ok());
        EXPECT_EQ(w.number, c.wantNumber);
        EXPECT_EQ(w.size, c.wantSize);
        EXPECT_EQ(w.begin, c.begin) << c.number << "/" << c.size;
        EXPECT_EQ(w.end, c.end) << c.number << "/" << c.size;
    }
    PageWindow w;
    // Zero means "not given" and takes the default, but a negative number or size is the caller's
    // error.
    EXPECT_EQ(pageWindow(-1, 10, 5, &w).error_message(), "page_number must not be negative");
    EXPECT_EQ(pageWindow(1, -10, 5, &w).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
}

TEST(PageToken, RoundTripsAndBelongsToItsList) {
    std::string token = encodePageToken("projects", 4711);
    // The alphabet of URL-safe base64 without "=" padding, so a token can go into a URL unescaped.
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(decodePageToken("projects", token), 4711u);
    // The list's name is part of the token, so a token from one list cannot set a position in
    // another.
    EXPECT_FALSE(decodePageToken("data-centers", token));
    for (const char* bad : {"", "x", "not a token", "djE6cHJvamVjdHM6", "djE6cHJvamVjdHM6MTJh"}) {
        EXPECT_FALSE(decodePageToken("projects", bad)) << bad;
    }
    int32_t size = 0;
    ASSERT_TRUE(tokenPageSize(0, &size).ok());
    EXPECT_EQ(size, kDefaultPageSize);
    // A size above the maximum is lowered to it without an error; only a negative one is refused.
    ASSERT_TRUE(tokenPageSize(1 << 30, &size).ok());
    EXPECT_EQ(size, kMaxPageSize);
    EXPECT_FALSE(tokenPageSize(-1, &size).ok());
}

}  // namespace
}  // namespace zarn::emu
