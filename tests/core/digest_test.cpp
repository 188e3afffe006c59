/*
 * Checks hex encoding, SHA-256, the ids and random tokens built on them, and the ISO timestamps.
 * Fixed inputs are compared with exact texts. For random values and the current time, which cannot
 * be known beforehand, the tests check length, alphabet and order, or bracket the call between two
 * clock readings.
 */
#include "server/core/digest.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "server/core/timestamps.h"

namespace tarnwick::server {
namespace {

using namespace std::string_literals;

// An empty text also passes, so callers check the length separately.
bool isLowerHex(const std::string& text) { return text.find_first_not_of("0123456789abcdef") == std::string::npos; }

TEST(DigestTest, HexEncode) {
    const unsigned char bytes[] = {0x00, 0x0F, 0xA0, 0xFF};
    EXPECT_EQ(hexEncode(bytes, sizeof bytes), "000fa0ff");
    EXPECT_EQ(hexEncode(nullptr, 0), "");
    unsigned char digest[32];
    // The largest value is 31 * 8 = 248, which still fits in a byte. The first four are 0, 8, 16
    // and 24, in hex 00, 08, 10 and 18.
    for (int index = 0; index < 32; ++index) digest[index] = static_cast<unsigned char>(index * 8);
    EXPECT_EQ(hexDigest32(digest).size(), 64u);
    EXPECT_EQ(hexDigest32(digest).substr(0, 8), "00081018");
}

TEST(DigestTest, Sha256Vectors) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // The s suffix builds the string with its full length; as a plain literal it would end at the
    // NUL and hash as the empty text.
    EXPECT_EQ(sha256Hex("\0"s), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
    // NUL bytes inside the text are hashed, not treated as its end.
    EXPECT_EQ(sha256Hex("a\0b"s), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
    EXPECT_NE(sha256Hex("a\0b"s), sha256Hex("a"));
}

TEST(DigestTest, DerivedIdJoinsPartsWithColons) {
    EXPECT_EQ(derivedId({"a", "b", "c"}), sha256Hex("a:b:c").substr(0, 32));
    EXPECT_EQ(derivedId({"only"}), sha256Hex("only").substr(0, 32));
    // Empty parts still get their separator, so two of them hash ":" while an empty list hashes
    // the empty text. The id is the first 32 of the 64 hex digits.
    EXPECT_EQ(derivedId({"", ""}), sha256Hex(":").substr(0, 32));
    EXPECT_EQ(derivedId({}), sha256Hex("").substr(0, 32));
    // These join to "a:b:c" and "a:b:c:x".
    EXPECT_NE(derivedId({"a:b", "c"}), derivedId({"a", "b:c", "x"}));
}

TEST(DigestTest, RandomTokenFormats) {
    const std::string first16 = randomToken16();
    const std::string first32 = randomToken32();
    // Each byte takes two hex digits, so 16 bytes give 32 characters and 5 bytes give 10.
    EXPECT_EQ(first16.size(), 32u);
    EXPECT_EQ(first32.size(), 64u);
    EXPECT_TRUE(isLowerHex(first16));
    EXPECT_TRUE(isLowerHex(first32));
    EXPECT_NE(first16, randomToken16());
    EXPECT_NE(first32, randomToken32());
    EXPECT_EQ(randomHex(0), "");
    EXPECT_EQ(randomHex(5).size(), 10u);
}

TEST(TimestampTest, FormatTruncatesToMilliseconds) {
    struct Case {
        std::int64_t nanos;
        const char* text;
    };
    // Fractions of a millisecond are dropped, not rounded: 999.9 ms stays .999. Times before 1970
    // must round down to the earlier second, so -1 ms is second -1 plus 999 ms, not a negative
    // fraction.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {500'000, "1970-01-01T00:00:00.000Z"},
        {999'900'000, "1970-01-01T00:00:00.999Z"},
        {1'741'064'767'089'000'000, "2025-03-04T05:06:07.089Z"},
        {951'782'400'000'000'000, "2000-02-29T00:00:00.000Z"},
        {-1'000'000, "1969-12-31T23:59:59.999Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(isoTimestampAt(c.nanos), c.text);
}

TEST(TimestampTest, NowFormsAgreeWithTheWallClock) {
    const std::regex stamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
    const std::int64_t before = nowMillis();
    const std::string now = isoTimestampNow();
    const std::int64_t after = nowMillis();
    ASSERT_TRUE(std::regex_match(now, stamp)) << now;
    EXPECT_EQ(now.size(), 24u);
    // The stamp names a millisecond between the two readings.
    bool matched = false;
    // The clock may tick between the calls, so each millisecond from the first reading to the
    // second is formatted and compared.
    for (std::int64_t millis = before; millis <= after && !matched; ++millis) {
        matched = isoTimestampAt(millis * 1'000'000) == now;
    }
    EXPECT_TRUE(matched) << now;
    EXPECT_TRUE(std::regex_match(isoDateNow(), std::regex(R"(\d{4}-\d{2}-\d{2})")));
    const std::string later = isoTimestampAfterSeconds(3600);
    EXPECT_TRUE(std::regex_match(later, stamp));
    // The date and time up to the seconds take 19 characters, so the rest is the fraction, which
    // is zero in this form.
    EXPECT_EQ(later.substr(19), ".000Z");
    // Fixed-width fields from year down to second make text order the same as time order.
    EXPECT_GT(later, now.substr(0, 19));
}

}  // namespace
}  // namespace tarnwick::server
