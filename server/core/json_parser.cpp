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
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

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

// The value of each hexadecimal digit byte, -1 for any other byte.
constexpr std::array<signed char, 256> makeHexDigitTable() {
    std::array<signed char, 256> table{};
    for (auto& entry : table) entry = -1;
    for (int digit = 0; digit < 10; ++digit) table['0' + digit] = static_cast<signed char>(digit);
    for (int digit = 0; digit < 6; ++digit) {
        table['a' + digit] = table['A' + digit] = static_cast<signed char>(10 + digit);
    }
    return table;
}

constexpr std::array<signed char, 256> kHexDigit = makeHexDigitTable();

// The byte each one-letter escape stands for (by the byte after the
// backslash); 0 for "u" and for bytes that start no escape.
constexpr std::array<char, 256> makeSimpleEscapeTable() {
    std::array<char, 256> table{};
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    table['b'] = '\b';
    table['f'] = '\f';
    table['n'] = '\n';
    table['r'] = '\r';
    table['t'] = '\t';
    return table;
}

constexpr std::array<char, 256> kSimpleEscape = makeSimpleEscapeTable();

// Unused room above which a decoded string is shrunk to its size.
constexpr std::size_t kStringSurplusKept = 4096;

// Most bytes one escape appends (a \u escape above 0x7FF).
constexpr std::ptrdiff_t kLongestEscapeOutput = 3;

// The state of one parse: a borrowed byte range, the next byte, and the number of
// values being parsed (the top-level value is at depth 1).
class JsonCursor {
public:
    JsonCursor(const char* data, std::size_t size) : at_(data), end_(data + size) {}

    // How far the parse has come: the byte where a fault was found.
    std::size_t offset(const char* begin) const { return static_cast<std::size_t>(at_ - begin); }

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
            case '[': parseArray(out); break;
            case '{': parseObject(out); break;
            case 't':
                parseLiteral("true", 4);
                out.kind = JsonKind::Boolean;
                out.boolean = true;
                break;
            case 'f':
                parseLiteral("false", 5);
                out.kind = JsonKind::Boolean;
                break;
            case 'n': parseLiteral("null", 4); break;
            default: fail("JSON value is invalid");
        }
        --depth_;
    }

private:
    // The byte after the closing quote of a string whose content starts at `at`, or
    // null when the string does not end: the first quote byte after an even run of
    // backslashes. `at` is always where an escape could start, so the backslashes
    // are counted back to it only; those runs do not overlap, and a run of escaped
    // quotes is stepped over without a search each, so each byte is read a
    // bounded number of times.
    const char* skipStringAhead(const char* at) const {
        for (;;) {
            while (end_ - at >= 2 && at[0] == '\\' && at[1] == '"') at += 2;
            const char* quote = findOrEnd(at, end_, '"');
            if (quote == end_) return nullptr;
            const char* run = quote;
            while (run != at && run[-1] == '\\') --run;
            if ((quote - run) % 2 == 0) return quote + 1;
            at = quote + 1;
        }
    }

    // The first `byte` in [from, to), or `to` when there is none.
    static const char* findOrEnd(const char* from, const char* to, char byte) {
        const void* found = std::memchr(from, byte, static_cast<std::size_t>(to - from));
        return found != nullptr ? static_cast<const char*>(found) : to;
    }

    // The end of the plain run starting at `at` inside a string: its next
    // backslash or quote byte, or the end of the text. `quote` is the first
    // quote byte at or after where it was last searched from (the end of the
    // text when there is none); everything before it lies inside the string.
    // It is searched for again only once `at` has passed it (after an escaped
    // quote), so a run of escapes costs no search at all.
    const char* plainRunEnd(const char* at, const char*& quote) const {
        if (quote < at) quote = findOrEnd(at, end_, '"');
        return findOrEnd(at, quote, '\\');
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

    struct Room {
        char* write;
        char* limit;
    };

    // Makes room for at least `needed` more bytes after `write` in `out`: twice
    // the size, but never more than the rest of the text (`rest` bytes) could
    // decode to. Returns the new write position and end of room.
    [[gnu::noinline]] static Room growRoom(std::string& out, char* write, std::ptrdiff_t needed, std::ptrdiff_t rest) {
        const auto used = static_cast<std::size_t>(write - out.data());
        const std::size_t wanted = std::min(out.size() * 2, used + static_cast<std::size_t>(rest));
        out.resize(std::max(used + static_cast<std::size_t>(needed), wanted));
        return Room{out.data() + used, out.data() + out.size()};
    }

    // A string without escapes is found by two searches and copied at once; any
    // other string is decoded in one pass by decodeString.
    void parseString(std::string& out) {
        if (at_ == end_ || *at_ != '"') fail("JSON string is invalid");
        ++at_;
        const char* quote = findOrEnd(at_, end_, '"');
        if (findOrEnd(at_, quote, '\\') == quote) {
            if (quote == end_) fail("JSON string is unterminated");
            out.append(at_, quote);
            at_ = quote + 1;
            return;
        }
        decodeString(out, quote);
    }

    // Decodes the string from the position, which is inside it, to its closing
    // quote; `quote` is the first quote byte at or after the position (see
    // plainRunEnd). No escape decodes to more bytes than its text, so the bytes
    // before `quote` bound the output, and room for them is made once; only past
    // an escaped quote may more be needed, and it then grows by doubling.
    void decodeString(std::string& out, const char* quote) {
        const std::size_t base = out.size();
        out.resize(base + static_cast<std::size_t>(quote - at_));
        char* write = out.data() + base;
        char* limit = out.data() + out.size();
        const char* read = at_;
        // Kept out of line and given the pointers by value, so that they stay in
        // registers in the loop.
        const auto makeRoom = [&out, this](char*& at, char*& end, const char* from, std::ptrdiff_t needed) {
            const Room room = growRoom(out, at, needed, end_ - from);
            at = room.write;
            end = room.limit;
        };
        for (;;) {
            if (read == end_) fail("JSON string is unterminated");
            if (*read == '"') break;
            if (*read != '\\') {
                const char* stop = plainRunEnd(read, quote);
                if (limit - write < stop - read) makeRoom(write, limit, read, stop - read);
                std::memcpy(write, read, static_cast<std::size_t>(stop - read));
                write += stop - read;
                read = stop;
                continue;
            }
            if (end_ - read < 2) fail("JSON escape is invalid");
            const char kind = read[1];
            if (kind != 'u') {
                const char simple = kSimpleEscape[static_cast<unsigned char>(kind)];
                if (simple == 0) fail("JSON escape is unsupported");
                if (write == limit) makeRoom(write, limit, read, 1);
                *write++ = simple;
                read += 2;
                // Further one-letter escapes straight after (the densest form) in
                // a tight loop, bounded up front by the text and the room.
                for (std::ptrdiff_t pairs = std::min((end_ - read) / 2, limit - write); pairs > 0; --pairs) {
                    const char next = kSimpleEscape[static_cast<unsigned char>(read[1])];
                    if (read[0] != '\\' || next == 0) break;
                    *write++ = next;
                    read += 2;
                }
                continue;
            }
            if (end_ - read < 6) fail("JSON unicode escape is invalid");
            const int high = kHexDigit[static_cast<unsigned char>(read[2])];
            const int upper = kHexDigit[static_cast<unsigned char>(read[3])];
            const int lower = kHexDigit[static_cast<unsigned char>(read[4])];
            const int low = kHexDigit[static_cast<unsigned char>(read[5])];
            if ((high | upper | lower | low) < 0) fail("JSON unicode escape is invalid");
            const auto unit = static_cast<unsigned>((high << 12) | (upper << 8) | (lower << 4) | low);
            read += 6;
            if (limit - write < kLongestEscapeOutput) makeRoom(write, limit, read, kLongestEscapeOutput);
            // One code unit at a time: surrogates are written as three bytes each.
            if (unit <= 0x7F) {
                *write++ = static_cast<char>(unit);
            } else if (unit <= 0x7FF) {
                *write++ = static_cast<char>(0xC0 | (unit >> 6));
                *write++ = static_cast<char>(0x80 | (unit & 0x3F));
            } else {
                *write++ = static_cast<char>(0xE0 | (unit >> 12));
                *write++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
                *write++ = static_cast<char>(0x80 | (unit & 0x3F));
            }
        }
        at_ = read + 1;
        out.resize(static_cast<std::size_t>(write - out.data()));
        // Escapes can leave most of the room unused; give a large surplus back
        // rather than keep it for the value's whole life.
        if (out.capacity() - out.size() > kStringSurplusKept && out.capacity() / 2 > out.size()) {
            out.shrink_to_fit();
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
            elements.reserve(
                std::min<std::size_t>({arrayLengths_[ordinal], remaining / 2 + 1, kJsonMaxValues - values_ + 1}));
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
    std::size_t values_ = 0;                   // values begun so far, at most kJsonMaxValues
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
    try {
        if (cursor.atEnd()) return value;
        cursor.planArrays();
        cursor.parseValue(value);
        if (!cursor.atEnd()) fail("JSON payload has trailing content");
    } catch (const ConfigError& fault) {
        throw JsonSyntaxError(fault.what(), cursor.offset(text.data()));
    }
    return value;
}

JsonSyntaxError::JsonSyntaxError(const char* message, std::size_t offset) : ConfigError(message), offset_(offset) {}
JsonSyntaxError::~JsonSyntaxError() = default;

JsonValue parseJsonFile(std::string_view text, const std::filesystem::path& file, bool withOffset) {
    try {
        return parseJson(text);
    } catch (const JsonSyntaxError& fault) {
        std::string message = fault.what();
        if (withOffset) message += " at byte " + std::to_string(fault.offset());
        message += " (" + file.string() + ")";
        throw ConfigError(message);
    }
}

JsonValue parseJsonObjectOrEmpty(std::string_view text) {
    JsonValue value = parseJson(text);
    if (value.kind != JsonKind::Object) return JsonValue(JsonObject());
    return value;
}

}  // namespace tarnwick::server
