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

// Below this magnitude a number's written text (the serialiser's form) may lie
// near the smallest normal double, where the conversion reports a range error.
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

// Most bytes one escape appends (a surrogate pair, read as one escape).
constexpr std::ptrdiff_t kLongestEscapeOutput = 4;

// U+FFFD REPLACEMENT CHARACTER, what an ill-formed part of a request's text becomes.
constexpr char kReplacement[] = "\xEF\xBF\xBD";
constexpr std::size_t kReplacementBytes = 3;

// The length of the well-formed UTF-8 sequence starting at `at` (at most `size`
// bytes), or 0 with `illFormed` set to the length of its maximal ill-formed part:
// the lead byte and every continuation byte that still fit it (a byte that cannot
// start a sequence is a part of one byte on its own).
std::size_t utf8SequenceAt(const unsigned char* at, std::size_t size, std::size_t& illFormed) {
    const unsigned char lead = at[0];
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) secondLow = 0xA0;   // overlong below U+0800
        if (lead == 0xED) secondHigh = 0x9F;  // encoded surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) secondLow = 0x90;   // overlong below U+10000
        if (lead == 0xF4) secondHigh = 0x8F;  // above U+10FFFF
    } else {
        illFormed = 1;
        return 0;
    }
    std::size_t taken = 1;
    while (taken < length) {
        if (taken == size) break;
        const unsigned char next = at[taken];
        const unsigned char low = taken == 1 ? secondLow : 0x80;
        const unsigned char high = taken == 1 ? secondHigh : 0xBF;
        if (next < low || next > high) break;
        ++taken;
    }
    if (taken == length) return length;
    illFormed = taken;
    return 0;
}

// The size of the longest well-formed UTF-8 prefix of [at, at + size).
std::size_t wellFormedPrefix(const char* text, std::size_t size) {
    const auto* at = reinterpret_cast<const unsigned char*>(text);
    std::size_t offset = 0;
    for (;;) {
        // Runs of ASCII eight bytes at a time.
        while (size - offset >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, at + offset, 8);
            if ((word & 0x8080808080808080ULL) != 0) break;
            offset += 8;
        }
        if (offset == size) return size;
        std::size_t illFormed = 0;
        const std::size_t length = utf8SequenceAt(at + offset, size - offset, illFormed);
        if (length == 0) return offset;
        offset += length;
    }
}

// The state of one parse: a borrowed byte range, the next byte, and the number of
// values being parsed (the top-level value is at depth 1).
class JsonCursor {
public:
    JsonCursor(const char* data, std::size_t size, bool readAsUtf8)
        : at_(data), end_(data + size), readAsUtf8_(readAsUtf8) {}

    // Whether any ill-formed part of a string was replaced (only when read as UTF-8).
    bool replacedIllFormed() const { return replaced_; }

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
            case '"': parseString(out.mutableString()); break;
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
            case '9': out = JsonValue(parseNumber()); break;
            case '[': parseArray(out); break;
            case '{': parseObject(out); break;
            case 't':
                parseLiteral("true", 4);
                out = JsonValue(true);
                break;
            case 'f':
                parseLiteral("false", 5);
                out = JsonValue(false);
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
        const std::size_t base = out.size();
        const char* quote = findOrEnd(at_, end_, '"');
        if (findOrEnd(at_, quote, '\\') == quote) {
            if (quote == end_) fail("JSON string is unterminated");
            out.append(at_, quote);
            at_ = quote + 1;
        } else {
            decodeString(out, quote);
        }
        if (readAsUtf8_) replaceIllFormed(out, base);
    }

    // Replaces each maximal ill-formed part of out[base..] by U+FFFD, as a browser
    // decodes UTF-8. The escapes wrote only well-formed sequences (a lone
    // surrogate escape is already U+FFFD), so what is left is the raw bytes' doing.
    void replaceIllFormed(std::string& out, std::size_t base) {
        const std::size_t size = out.size() - base;
        std::size_t good = wellFormedPrefix(out.data() + base, size);
        if (good == size) return;
        replaced_ = true;
        std::string repaired(out, 0, base + good);
        const auto* text = reinterpret_cast<const unsigned char*>(out.data() + base);
        while (good < size) {
            std::size_t illFormed = 0;
            const std::size_t length = utf8SequenceAt(text + good, size - good, illFormed);
            if (length != 0) {
                repaired.append(out, base + good, length);
                good += length;
            } else {
                repaired.append(kReplacement, kReplacementBytes);
                good += illFormed;
            }
        }
        out = std::move(repaired);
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
            auto unit = static_cast<unsigned>((high << 12) | (upper << 8) | (lower << 4) | low);
            read += 6;
            if (limit - write < kLongestEscapeOutput) makeRoom(write, limit, read, kLongestEscapeOutput);
            if (unit >= 0xD800 && unit <= 0xDFFF) {
                // A high surrogate escape followed by a low one is one code point.
                const unsigned trailing = unit <= 0xDBFF ? lowSurrogateAt(read) : 0;
                if (trailing != 0) {
                    const unsigned point = 0x10000 + ((unit - 0xD800) << 10) + (trailing - 0xDC00);
                    *write++ = static_cast<char>(0xF0 | (point >> 18));
                    *write++ = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
                    *write++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
                    *write++ = static_cast<char>(0x80 | (point & 0x3F));
                    read += 6;
                    continue;
                }
                if (readAsUtf8_) {
                    // A lone surrogate has no UTF-8 form.
                    std::memcpy(write, kReplacement, kReplacementBytes);
                    write += kReplacementBytes;
                    replaced_ = true;
                    continue;
                }
                // Elsewhere (stored bodies, files) it keeps its three-byte form below.
            }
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

    // The low surrogate of a "\\uXXXX" escape at `at`, else 0.
    unsigned lowSurrogateAt(const char* at) const {
        if (end_ - at < 6 || at[0] != '\\' || at[1] != 'u') return 0;
        const int digits[4] = {
            kHexDigit[static_cast<unsigned char>(at[2])], kHexDigit[static_cast<unsigned char>(at[3])],
            kHexDigit[static_cast<unsigned char>(at[4])], kHexDigit[static_cast<unsigned char>(at[5])]};
        if ((digits[0] | digits[1] | digits[2] | digits[3]) < 0) return 0;
        const auto unit = static_cast<unsigned>((digits[0] << 12) | (digits[1] << 8) | (digits[2] << 4) | digits[3]);
        return unit >= 0xDC00 && unit <= 0xDFFF ? unit : 0;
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
        // A number whose written text reads back out of range could never be read
        // again from a stored body: refuse it like the underflow it borders on.
        if (value != 0.0 && std::fabs(value) < kNearSmallestNormal && !writtenTextReadsBack(value)) {
            fail("JSON number is invalid");
        }
        return value;
    }

    // Whether the serialiser's text of the value converts back without a range error.
    static bool writtenTextReadsBack(double value) {
        std::string text;
        appendJsonNumber(text, value);
        errno = 0;
        std::strtod(text.c_str(), nullptr);
        return errno != ERANGE;
    }

    void parseArray(JsonValue& out) {
        JsonArray& elements = out.mutableArray();
        ++at_;
        // Every array, empty ones included, takes its place in the opening order.
        const std::size_t ordinal = nextArray_++;
        skipSpace();
        if (at_ != end_ && *at_ == ']') {
            ++at_;
            return;
        }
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
        JsonObject& members = out.mutableObject();
        ++at_;
        skipSpace();
        if (at_ != end_ && *at_ == '}') {
            ++at_;
            return;
        }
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
    bool readAsUtf8_ = false;
    bool replaced_ = false;
};

std::atomic<JsonParseObserver> parseObserver{nullptr};

}  // namespace

void setJsonParseObserverForTesting(JsonParseObserver observer) { parseObserver.store(observer); }

namespace {

JsonValue parseWith(std::string_view text, bool readAsUtf8, bool* replacedIllFormed) {
    if (const JsonParseObserver observer = parseObserver.load(std::memory_order_relaxed)) observer(text);
    JsonCursor cursor(text.data(), text.size(), readAsUtf8);
    JsonValue value;
    try {
        if (cursor.atEnd()) return value;
        cursor.planArrays();
        cursor.parseValue(value);
        if (!cursor.atEnd()) fail("JSON payload has trailing content");
    } catch (const ConfigError& fault) {
        throw JsonSyntaxError(fault.what(), cursor.offset(text.data()));
    }
    if (replacedIllFormed != nullptr) *replacedIllFormed = cursor.replacedIllFormed();
    return value;
}

}  // namespace

JsonValue parseJson(std::string_view text) { return parseWith(text, false, nullptr); }

JsonValue parseJsonAsUtf8(std::string_view text, bool& replacedIllFormed) {
    replacedIllFormed = false;
    return parseWith(text, true, &replacedIllFormed);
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
    if (!value.isObject()) return JsonValue(JsonObject());
    return value;
}

}  // namespace tarnwick::server
