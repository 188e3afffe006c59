#include "server/core/json_parser.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/config_error.h"
#include "server/core/json_serializer.h"

namespace tarnwick::server {

namespace {

constexpr std::array<bool, 256> makeSpaceTable() {
    std::array<bool, 256> table{};
    table[' '] = table['\t'] = table['\n'] = table['\v'] = table['\f'] = table['\r'] = true;
    return table;
}

constexpr std::array<bool, 256> kSpace = makeSpaceTable();

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Longest number token converted from a stack buffer; longer ones use the heap.
constexpr std::size_t kShortNumberToken = 64;

// Below this magnitude a number's six-digit text (the serialiser's form) may fall
// under the smallest normal double, where the conversion reports a range error.
constexpr double kNearSmallestNormal = 2.3e-308;

// Texts at least this long are scanned once ahead of the parse to learn each array's
// length, so that arrays are allocated once at their final size instead of growing
// (growth of a large array copies it several times and touches twice the memory).
constexpr std::size_t kPresizeMinimumText = 1024;

// Bytes that end a scalar token in the ahead-scan.
constexpr std::array<bool, 256> makeTokenEndTable() {
    std::array<bool, 256> table = makeSpaceTable();
    for (char c : {',', ':', '[', ']', '{', '}', '"'}) table[static_cast<unsigned char>(c)] = true;
    return table;
}

constexpr std::array<bool, 256> kTokenEnd = makeTokenEndTable();

[[noreturn]] void fail(const char* message) { throw ConfigError(message); }

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The state of one parse: a borrowed byte range, the next byte, and the number of
// values being parsed (the top-level value is at depth 1).
class JsonCursor {
public:
    JsonCursor(const char* data, std::size_t size) : at_(data), end_(data + size) {}

    bool atEnd() {
        skipSpace();
        return at_ == end_;
    }

    // Counts the elements of every array of a large text, in the order the arrays
    // open. Only a size hint: the parse itself still checks everything, and for a
    // malformed text a hint never exceeds what a well-formed text of that size holds.
    void planArrays() {
        if (static_cast<std::size_t>(end_ - at_) < kPresizeMinimumText) return;
        struct Level {
            std::uint32_t ordinal;
            bool array;
            bool expectValue;
        };
        Level stack[kJsonMaxDepth];
        int depth = 0;
        const char* at = at_;
        while (at != end_) {
            const char c = *at;
            if (kSpace[static_cast<unsigned char>(c)] || c == ':') {
                ++at;
                continue;
            }
            if (c == ',') {
                if (depth > 0 && stack[depth - 1].array) stack[depth - 1].expectValue = true;
                ++at;
                continue;
            }
            if (c == ']' || c == '}') {
                if (depth == 0) return;
                --depth;
                ++at;
                continue;
            }
            if (depth > 0 && stack[depth - 1].array && stack[depth - 1].expectValue) {
                ++arrayLengths_[stack[depth - 1].ordinal];
                stack[depth - 1].expectValue = false;
            }
            if (c == '[' || c == '{') {
                if (depth == kJsonMaxDepth) return;
                std::uint32_t ordinal = 0;
                if (c == '[') {
                    ordinal = static_cast<std::uint32_t>(arrayLengths_.size());
                    arrayLengths_.push_back(0);
                }
                stack[depth++] = Level{ordinal, c == '[', c == '['};
                ++at;
                continue;
            }
            if (c == '"') {
                at = skipStringAhead(at + 1);
                if (at == nullptr) return;
                continue;
            }
            ++at;
            while (at != end_ && !kTokenEnd[static_cast<unsigned char>(*at)]) ++at;
        }
    }

    void parseValue(JsonValue& out) {
        if (++depth_ > kJsonMaxDepth) fail("JSON nesting exceeds limit");
        if (++values_ > kJsonMaxValues) fail("JSON value count exceeds limit");
        skipSpace();
        if (at_ == end_) fail("JSON value is missing");
        switch (*at_) {
            case '"':
                out.kind = JsonKind::String;
                parseString(out.string);
                break;
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                out.kind = JsonKind::Number;
                out.number = parseNumber();
                break;
            case '[':
                parseArray(out);
                break;
            case '{':
                parseObject(out);
                break;
            case 't':
                parseLiteral("true", 4);
                out.kind = JsonKind::Boolean;
                out.boolean = true;
                break;
            case 'f':
                parseLiteral("false", 5);
                out.kind = JsonKind::Boolean;
                break;
            case 'n':
                parseLiteral("null", 4);
                break;
            default:
                fail("JSON value is invalid");
        }
        --depth_;
    }

private:
    // The byte after the closing quote of a string whose content starts at `at`, or
    // null when the string does not end.
    const char* skipStringAhead(const char* at) const {
        for (;;) {
            const char* quote = static_cast<const char*>(std::memchr(at, '"', static_cast<std::size_t>(end_ - at)));
            if (quote == nullptr) return nullptr;
            std::size_t backslashes = 0;
            while (quote - static_cast<std::ptrdiff_t>(backslashes) - 1 >= at &&
                   quote[-static_cast<std::ptrdiff_t>(backslashes) - 1] == '\\') {
                ++backslashes;
            }
            if (backslashes % 2 == 0) return quote + 1;
            at = quote + 1;
        }
    }

    void skipSpace() {
        while (at_ != end_ && kSpace[static_cast<unsigned char>(*at_)]) ++at_;
    }

    void parseLiteral(const char* word, std::size_t length) {
        if (static_cast<std::size_t>(end_ - at_) < length || std::memcmp(at_, word, length) != 0) {
            fail("JSON literal is invalid");
        }
        at_ += length;
    }

    void parseString(std::string& out) {
        if (at_ == end_ || *at_ != '"') fail("JSON string is invalid");
        ++at_;
        for (;;) {
            const auto remaining = static_cast<std::size_t>(end_ - at_);
            const char* quote = static_cast<const char*>(std::memchr(at_, '"', remaining));
            const char* stop = quote != nullptr ? quote : end_;
            const char* backslash =
                static_cast<const char*>(std::memchr(at_, '\\', static_cast<std::size_t>(stop - at_)));
            if (backslash == nullptr) {
                if (quote == nullptr) fail("JSON string is unterminated");
                out.append(at_, quote);
                at_ = quote + 1;
                return;
            }
            out.append(at_, backslash);
            at_ = backslash + 1;
            parseEscape(out);
        }
    }

    void parseEscape(std::string& out) {
        if (at_ == end_) fail("JSON escape is invalid");
        const char kind = *at_++;
        switch (kind) {
            case '"':
                out.push_back('"');
                return;
            case '\\':
                out.push_back('\\');
                return;
            case '/':
                out.push_back('/');
                return;
            case 'b':
                out.push_back('\b');
                return;
            case 'f':
                out.push_back('\f');
                return;
            case 'n':
                out.push_back('\n');
                return;
            case 'r':
                out.push_back('\r');
                return;
            case 't':
                out.push_back('\t');
                return;
            case 'u':
                break;
            default:
                fail("JSON escape is unsupported");
        }
        if (end_ - at_ < 4) fail("JSON unicode escape is invalid");
        unsigned unit = 0;
        for (int index = 0; index < 4; ++index) {
            const int digit = hexValue(at_[index]);
            if (digit < 0) fail("JSON unicode escape is invalid");
            unit = (unit << 4) | static_cast<unsigned>(digit);
        }
        at_ += 4;
        // One code unit at a time: surrogates are written as three bytes each.
        if (unit <= 0x7F) {
            out.push_back(static_cast<char>(unit));
        } else if (unit <= 0x7FF) {
            const char bytes[2] = {static_cast<char>(0xC0 | (unit >> 6)), static_cast<char>(0x80 | (unit & 0x3F))};
            out.append(bytes, 2);
        } else {
            const char bytes[3] = {static_cast<char>(0xE0 | (unit >> 12)),
                                   static_cast<char>(0x80 | ((unit >> 6) & 0x3F)),
                                   static_cast<char>(0x80 | (unit & 0x3F))};
            out.append(bytes, 3);
        }
    }

    double parseNumber() {
        const char* start = at_;
        bool negative = false;
        if (*at_ == '-') {
            negative = true;
            ++at_;
        }
        // Scan the token greedily and gather its digits for the exact fast path.
        std::uint64_t mantissa = 0;
        int digits = 0;
        const char* integerStart = at_;
        while (at_ != end_ && isDigit(*at_)) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*at_ - '0');
            ++at_;
        }
        digits = static_cast<int>(at_ - integerStart);
        int fractionDigits = 0;
        if (at_ != end_ && *at_ == '.') {
            ++at_;
            const char* fractionStart = at_;
            while (at_ != end_ && isDigit(*at_)) {
                mantissa = mantissa * 10 + static_cast<std::uint64_t>(*at_ - '0');
                ++at_;
            }
            fractionDigits = static_cast<int>(at_ - fractionStart);
            digits += fractionDigits;
        }
        bool exponent = false;
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            exponent = true;
            ++at_;
            if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
            while (at_ != end_ && isDigit(*at_)) ++at_;
        }
        // With at most 15 digits the mantissa is exact in a double, and a division by
        // an exact power of ten is correctly rounded: the same result strtod gives.
        if (!exponent && digits > 0 && digits <= 15) {
            double value = static_cast<double>(mantissa);
            if (fractionDigits > 0) value /= kExactPowersOfTen[fractionDigits];
            return negative ? -value : value;
        }
        return convertWithStrtod(start, static_cast<std::size_t>(at_ - start));
    }

    static double convertWithStrtod(const char* token, std::size_t length) {
        // A NUL-terminated copy, so the conversion never reads past the token.
        char shortCopy[kShortNumberToken + 1];
        std::string longCopy;
        char* text = shortCopy;
        if (length <= kShortNumberToken) {
            std::memcpy(shortCopy, token, length);
            shortCopy[length] = '\0';
        } else {
            longCopy.assign(token, length);
            text = longCopy.data();
        }
        char* stop = nullptr;
        errno = 0;
        const double value = std::strtod(text, &stop);
        if (stop == text || errno == ERANGE) fail("JSON number is invalid");
        // A number just above the smallest normal double would be written as a text
        // that reads back out of range, so a stored body holding it could never be
        // read again: refuse it like the underflow it borders on.
        if (value != 0.0 && std::fabs(value) < kNearSmallestNormal && !sixDigitTextReadsBack(value)) {
            fail("JSON number is invalid");
        }
        return value;
    }

    // Whether the serialiser's text of the value converts back without a range error.
    static bool sixDigitTextReadsBack(double value) {
        std::string text;
        appendJsonNumber(text, value);
        errno = 0;
        std::strtod(text.c_str(), nullptr);
        return errno != ERANGE;
    }

    void parseArray(JsonValue& out) {
        out.kind = JsonKind::Array;
        ++at_;
        // Every array, empty ones included, takes its place in the opening order.
        const std::size_t ordinal = nextArray_++;
        skipSpace();
        if (at_ != end_ && *at_ == ']') {
            ++at_;
            return;
        }
        JsonArray& elements = out.array;
        if (ordinal < arrayLengths_.size()) {
            const auto remaining = static_cast<std::size_t>(end_ - at_);
            // Never room for more than the values still allowed, whatever the hint
            // says, plus the one that is refused, so refusing it grows nothing.
            elements.reserve(std::min<std::size_t>({arrayLengths_[ordinal], remaining / 2 + 1,
                                                    kJsonMaxValues - values_ + 1}));
        }
        for (;;) {
            elements.emplace_back();
            parseValue(elements.back());
            skipSpace();
            if (at_ == end_) fail("JSON array separator is invalid");
            const char next = *at_++;
            if (next == ']') return;
            if (next != ',') fail("JSON array separator is invalid");
        }
    }

    void parseObject(JsonValue& out) {
        out.kind = JsonKind::Object;
        ++at_;
        skipSpace();
        if (at_ != end_ && *at_ == '}') {
            ++at_;
            return;
        }
        JsonObject& members = out.object;
        std::string key;
        for (;;) {
            skipSpace();
            key.clear();
            parseString(key);
            skipSpace();
            if (at_ == end_ || *at_ != ':') fail("JSON object separator is invalid");
            ++at_;
            // Keys often arrive in order: appending at the end needs no search.
            if (members.empty() || members.rbegin()->first < key) {
                auto placed = members.try_emplace(members.end(), std::move(key));
                parseValue(placed->second);
            } else {
                auto found = members.lower_bound(key);
                if (found != members.end() && found->first == key) {
                    // The first occurrence wins; the repeat must still be well-formed.
                    JsonValue ignored;
                    parseValue(ignored);
                } else {
                    auto placed = members.try_emplace(found, std::move(key));
                    parseValue(placed->second);
                }
            }
            skipSpace();
            if (at_ == end_) fail("JSON object comma is invalid");
            const char next = *at_++;
            if (next == '}') return;
            if (next != ',') fail("JSON object comma is invalid");
        }
    }

    const char* at_;
    const char* end_;
    int depth_ = 0;
    std::size_t values_ = 0;  // values begun so far, at most kJsonMaxValues
    std::vector<std::uint32_t> arrayLengths_;  // from planArrays, by opening order
    std::size_t nextArray_ = 0;
};

std::atomic<JsonParseObserver> parseObserver{nullptr};

}  // namespace

void setJsonParseObserverForTesting(JsonParseObserver observer) { parseObserver.store(observer); }

JsonValue parseJson(std::string_view text) {
    if (const JsonParseObserver observer = parseObserver.load(std::memory_order_relaxed)) observer(text);
    JsonCursor cursor(text.data(), text.size());
    JsonValue value;
    if (cursor.atEnd()) return value;
    cursor.planArrays();
    cursor.parseValue(value);
    if (!cursor.atEnd()) fail("JSON payload has trailing content");
    return value;
}

JsonValue parseJsonObjectOrEmpty(std::string_view text) {
    JsonValue value = parseJson(text);
    if (value.kind != JsonKind::Object) return JsonValue(JsonObject());
    return value;
}

}  // namespace tarnwick::server
