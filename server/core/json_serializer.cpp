#include "server/core/json_serializer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace tarnwick::server {

namespace {

// For each byte: 0 when it is written unchanged, else the letter of its short escape,
// or 'u' for the \u00xx form.
constexpr std::array<char, 256> makeEscapeTable() {
    std::array<char, 256> table{};
    for (int byte = 0; byte < 0x20; ++byte) table[byte] = 'u';
    table['"'] = '"';
    table['\\'] = '\\';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    return table;
}

constexpr std::array<char, 256> kEscape = makeEscapeTable();

// Bounds of the signed 64-bit range as doubles: [-2^63, 2^63).
constexpr double kInt64Lowest = -9223372036854775808.0;
constexpr double kInt64Limit = 9223372036854775808.0;

// Most bytes a number can take: the longest shortest form ("-2.2250738585072014e-308",
// 24 bytes) and the int64 extremes fit easily.
constexpr std::size_t kNumberRoom = 32;

// First size of an output buffer that has to grow.
constexpr std::size_t kFirstRoom = 64;

// How many elements ahead of the writer a long array is fetched.
constexpr std::ptrdiff_t kPrefetchAhead = 4;

// Writes the canonical text of a number at `at` (kNumberRoom bytes of room) and
// returns the end.
char* formatNumber(char* at, double number) {
    if (!std::isfinite(number)) {
        *at = '0';
        return at + 1;
    }
    // Test the range before converting: an out-of-range conversion is undefined.
    if (number >= kInt64Lowest && number < kInt64Limit) {
        const auto whole = static_cast<std::int64_t>(number);
        if (static_cast<double>(whole) == number) return std::to_chars(at, at + kNumberRoom, whole).ptr;
    }
    // The shortest text that reads back as the same double, so no stored or
    // answered number loses digits.
    return std::to_chars(at, at + kNumberRoom, number).ptr;
}

// Writes into the spare room of a string through a raw cursor, growing it
// geometrically; the string is cut to the bytes written when the writer ends, also
// when an allocation fails midway.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out), used_(out.size()) {}
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;
    ~JsonWriter() { out_.resize(used_); }

    void value(const JsonValue& item) {
        switch (item.valueKind()) {
            case JsonKind::Null: raw("null", 4); return;
            case JsonKind::Boolean:
                if (item.asBool(false)) {
                    raw("true", 4);
                } else {
                    raw("false", 5);
                }
                return;
            case JsonKind::Number: number(item.rawNumber()); return;
            case JsonKind::String: quoted(item.asString()); return;
            case JsonKind::Array: {
                byte('[');
                const JsonArray& elements = item.asArray();
                const JsonValue* element = elements.data();
                const JsonValue* end = element + elements.size();
                for (; element != end; ++element) {
                    // Fetching a few ahead hides the memory latency of long arrays.
                    // The address stays inside the array.
                    if (end - element > kPrefetchAhead) __builtin_prefetch(element + kPrefetchAhead);
                    if (element != elements.data()) byte(',');
                    value(*element);
                }
                byte(']');
                return;
            }
            case JsonKind::Object: {
                byte('{');
                bool first = true;
                for (const auto& [key, member] : item.asObject()) {
                    if (!first) byte(',');
                    first = false;
                    quoted(key);
                    byte(':');
                    value(member);
                }
                byte('}');
                return;
            }
        }
        // A kind outside the enumeration (only reachable through a cast) writes as null.
        raw("null", 4);
    }

    void number(double item) {
        room(kNumberRoom);
        char* at = out_.data() + used_;
        used_ += static_cast<std::size_t>(formatNumber(at, item) - at);
    }

    void escaped(std::string_view text) {
        static constexpr char kHex[] = "0123456789abcdef";
        const char* data = text.data();
        const std::size_t size = text.size();
        std::size_t runStart = 0;
        for (std::size_t at = 0; at < size; ++at) {
            const auto c = static_cast<unsigned char>(data[at]);
            const char escape = kEscape[c];
            if (escape == 0) continue;
            raw(data + runStart, at - runStart);
            if (escape == 'u') {
                const char sequence[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
                raw(sequence, 6);
            } else {
                const char sequence[2] = {'\\', escape};
                raw(sequence, 2);
            }
            runStart = at + 1;
        }
        raw(data + runStart, size - runStart);
    }

private:
    void quoted(std::string_view text) {
        room(text.size() + 2);
        byte('"');
        escaped(text);
        byte('"');
    }

    void room(std::size_t wanted) {
        if (out_.size() - used_ < wanted) grow(wanted);
    }

    // Uses the capacity already reserved first (escapeJsonString reserves the input
    // length plus 8, so a few escapes need no reallocation), then doubles.
    void grow(std::size_t wanted) {
        std::size_t size = out_.capacity();
        if (size < used_ + wanted) {
            size = out_.size() < kFirstRoom ? kFirstRoom : out_.size() * 2;
            if (size < used_ + wanted) size = used_ + wanted;
        }
        out_.resize(size);
    }

    void byte(char c) {
        room(1);
        out_[used_++] = c;
    }

    void raw(const char* data, std::size_t size) {
        room(size);
        std::memcpy(out_.data() + used_, data, size);
        used_ += size;
    }

    std::string& out_;
    std::size_t used_;
};

}  // namespace

void appendJsonNumber(std::string& out, double number) {
    char buffer[kNumberRoom];
    out.append(buffer, formatNumber(buffer, number));
}

void appendEscapedJsonString(std::string& out, std::string_view text) {
    JsonWriter writer(out);
    writer.escaped(text);
}

std::string escapeJsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    appendEscapedJsonString(out, text);
    return out;
}

void appendJson(std::string& out, const JsonValue& value) {
    JsonWriter writer(out);
    writer.value(value);
}

std::string serializeJson(const JsonValue& value) {
    std::string out;
    appendJson(out, value);
    return out;
}

std::string jsonStringField(std::string_view key, std::string_view value) {
    std::string out;
    out.reserve(key.size() + value.size() + 8);
    out.push_back('"');
    appendEscapedJsonString(out, key);
    out.append("\":\"", 3);
    appendEscapedJsonString(out, value);
    out.push_back('"');
    return out;
}

std::string jsonIntegerField(std::string_view key, std::uint64_t value) {
    std::string out;
    out.push_back('"');
    appendEscapedJsonString(out, key);
    out.append("\":", 2);
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
    return out;
}

std::string jsonBoolField(std::string_view key, bool value) {
    std::string out;
    out.push_back('"');
    appendEscapedJsonString(out, key);
    out.append("\":", 2);
    out.append(value ? "true" : "false");
    return out;
}

}  // namespace tarnwick::server
