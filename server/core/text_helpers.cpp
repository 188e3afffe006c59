/*
 * Byte-wise text helpers: comparison, white-space and identifier clean-up, path redaction and
 * lenient or strict number reading. The clean-up functions build on each other, from collapsing to
 * lower-casing to filtering, so a change to the collapsing step reaches all three. The number
 * readers work on locals and write their output parameter only on success.
 */
#include "server/core/text_helpers.h"

#include <algorithm>
#include <limits>

namespace tarnwick::server {

namespace {

constexpr std::size_t kHexIdLength = 32;

// Plain range tests, so bytes of 0x80 and above fail whether char is signed or not.
inline bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

inline bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Bytes that end a local path in a text.
inline bool endsLocalPath(char c) {
    return isAsciiSpace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == ')' || c == '<' || c == '>' ||
           c == ']';
}

}  // namespace

bool constantTimeEquals(std::string_view left, std::string_view right) noexcept {
    // Two empty texts do not match either, so a value left unset on both sides never counts as
    // equal.
    if (left.empty() || right.empty() || left.size() != right.size()) return false;
    volatile unsigned char difference = 0;
    for (std::size_t index = 0; index < left.size(); ++index) {
        // XOR gives 0 only for equal bytes and OR keeps each bit once set: 'a' against 'c' leaves
        // 2, which later equal bytes cannot clear. The volatile accumulator keeps the compiler
        // from cutting the loop short.
        difference = static_cast<unsigned char>(
            difference | (static_cast<unsigned char>(left[index]) ^ static_cast<unsigned char>(right[index])));
    }
    return difference == 0;
}

std::string collapseWhitespace(std::string_view text, std::size_t maxLength) {
    std::string out;
    out.reserve(std::min(maxLength, text.size()));
    bool spaceWritten = false;
    for (char c : text) {
        if (isAsciiSpace(static_cast<unsigned char>(c))) {
            // The empty test drops leading white space; the flag reduces a run to one space.
            if (!out.empty() && !spaceWritten) {
                out.push_back(' ');
                spaceWritten = true;
            }
            continue;
        }
        out.push_back(c);
        spaceWritten = false;
        // Tested only after a content byte, so even a maxLength of 0 lets one byte through.
        if (out.size() >= maxLength) break;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string collapseWhitespaceLower(std::string_view text, std::size_t maxLength) {
    std::string out = collapseWhitespace(text, maxLength);
    asciiLowerInPlace(out);
    return out;
}

std::string identifierFilter(std::string_view text, std::size_t maxLength) {
    const std::string folded = collapseWhitespaceLower(text, maxLength);
    std::string out;
    out.reserve(folded.size());
    bool inRun = false;
    for (char c : folded) {
        if (isAsciiAlnum(c) || c == '-' || c == '.' || c == ':' || c == '_') {
            // The dash for a run waits until a kept byte follows, so a trailing run adds none.
            // Dashes of the text itself are not merged with it: "a - b" gives "a---b".
            if (inRun && !out.empty()) out.push_back('-');
            inRun = false;
            out.push_back(c);
        } else {
            inRun = true;
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

std::string canonicalHexId(std::string_view text) {
    std::string out;
    out.reserve(kHexIdLength);
    for (char c : text) {
        // Hyphens are skipped wherever they stand, so the grouped and the bare spelling of an id
        // give the same result.
        if (c == '-') continue;
        if (out.size() == kHexIdLength || !isHexDigit(c)) return std::string();
        out.push_back(asciiLower(c));
    }
    return out.size() == kHexIdLength ? out : std::string();
}

std::string redactLocalPaths(std::string_view text) {
    static constexpr std::string_view kPrefixes[] = {"/Users/", "/home/", "/var/folders/"};
    static constexpr std::string_view kReplacement = "[local path]";
    std::string current(text);
    for (std::string_view prefix : kPrefixes) {
        std::string next;
        next.reserve(current.size());
        std::size_t from = 0;
        for (;;) {
            const std::size_t found = current.find(prefix, from);
            if (found == std::string::npos) break;
            next.append(current, from, found - from);
            next.append(kReplacement);
            // The path ends before its delimiter, which the next append copies: "/home/u/a.txt" in
            // quotes becomes [local path] with both quotes kept.
            std::size_t end = found + prefix.size();
            while (end < current.size() && !endsLocalPath(current[end])) ++end;
            from = end;
        }
        next.append(current, from, std::string::npos);
        current = std::move(next);
    }
    return current;
}

std::string digitString(int n) { return std::string(1, static_cast<char>('0' + n)); }

bool parseUnsignedText(std::string_view text, std::uint64_t& result) {
    std::size_t at = 0;
    while (at < text.size() && isAsciiSpace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    std::uint64_t value = 0;
    bool anyDigit = false;
    constexpr std::uint64_t maximum = std::numeric_limits<std::uint64_t>::max();
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        const auto digit = static_cast<std::uint64_t>(text[at] - '0');
        // Checked before multiplying, as unsigned overflow would wrap unnoticed. With value
        // 1844674407370955161, digit 5 passes and gives the 64-bit maximum, while digit 6 lowers
        // the bound to ...160 and is refused.
        if (value > (maximum - digit) / 10) return false;
        value = value * 10 + digit;
        anyDigit = true;
        ++at;
    }
    if (!anyDigit) return false;
    // "-1" gives 2^64 - 1 and "-0" gives 0.
    result = negative ? (~value + 1) : value;  // negation modulo 2^64
    return true;
}

bool parsePortDigits(std::string_view text, unsigned& value) {
    // The length limit keeps the sum at 99999 or less, so the loop needs no overflow check.
    // Leading zeros count towards it: "00080" reads as 80, "000080" is refused.
    if (text.empty() || text.size() > kMaxPortDigits) return false;
    unsigned digits = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        digits = digits * 10 + static_cast<unsigned>(c - '0');
    }
    value = digits;
    return true;
}

}  // namespace tarnwick::server
