#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::server {

// A port number is written with at most this many decimal digits.
inline constexpr std::size_t kMaxPortDigits = 5;
// Largest TCP port number.
inline constexpr unsigned kMaxPortNumber = 65535;

// Character classes are ASCII and never depend on the locale. White space is tab,
// LF, VT, FF, CR and space; bytes of 0x80 and above and NUL are content.
inline constexpr bool isAsciiSpace(unsigned char byte) noexcept {
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// A-Z folded to a-z; every other byte is returned as it is.
inline constexpr char asciiLower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds A-Z to a-z throughout `text`, in place (other bytes untouched).
inline void asciiLowerInPlace(std::string& text) noexcept {
    for (char& c : text) c = asciiLower(c);
}

// True when both texts are non-empty, of equal length and equal byte for byte. The
// comparison of equal-length texts touches every byte (no early exit); lengths are
// not treated as secret.
bool constantTimeEquals(std::string_view left, std::string_view right) noexcept;

// Trims the text, turns every white-space run into one space, and stops reading
// once a content byte has brought the output to `maxLength` bytes, so the result has
// at most maxLength + 1 bytes (a run's space may bring it to the cap before a
// content byte follows: "ab cd" with 3 gives "ab c").
std::string collapseWhitespace(std::string_view text, std::size_t maxLength);

// collapseWhitespace, then A-Z folded to a-z (other bytes untouched).
std::string collapseWhitespaceLower(std::string_view text, std::size_t maxLength);

// collapseWhitespaceLower(text, maxLength), then keeps ASCII letters, digits and
// '-', '.', ':', '_'; each run of other bytes becomes one '-' (dropped before the
// first kept byte); trailing '-' removed.
std::string identifierFilter(std::string_view text, std::size_t maxLength);

// Removes '-' and folds to lower case; the 32 hex digits when exactly 32 hex digits
// remain, else "".
std::string canonicalHexId(std::string_view text);

// Replaces each local path starting "/Users/", "/home/" or "/var/folders/" (up to the
// first white space, '"', '\'', ')', '<', '>', ']' or the end) by "[local path]".
std::string redactLocalPaths(std::string_view text);

// The one-byte string '0' + n (meant for 0 to 9).
std::string digitString(int n);

// Reads a whole-number text the way the lenient readers do: leading ASCII
// white space, one optional sign, then decimal digits (anything after them is
// ignored); a minus sign negates modulo 2^64. Returns false, leaving `result`
// unchanged, when there is no digit or the digits overflow 64 bits.
bool parseUnsignedText(std::string_view text, std::uint64_t& result);

// Reads a port text: 1 to kMaxPortDigits ASCII digits and nothing else (no
// sign, no white space), so the value is 0 to 99999; range checks are the
// caller's. Returns false, leaving `value` unchanged, for any other text.
bool parsePortDigits(std::string_view text, unsigned& value);

}  // namespace tarnwick::server
