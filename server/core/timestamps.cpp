/*
 * Reads the system clock and turns nanosecond counts into milliseconds, seconds or UTC text.
 * Readings that need a breakdown pass through one split into whole seconds and a non-negative
 * rest; the seconds feed the calendar formatting and the rest supplies the milliseconds.
 */
#include "server/core/timestamps.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tarnwick::server {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerMilli = 1'000'000;

// Whole seconds and the rest, rounded toward the past so that readings before 1970
// still give a valid breakdown.
void splitNanos(std::int64_t nanos, std::int64_t& seconds, std::int64_t& rest) {
    seconds = nanos / kNanosPerSecond;
    rest = nanos % kNanosPerSecond;
    // Division truncates toward zero, so -1,500,000,000 first gives -1 and -500,000,000; the
    // correction makes that -2 and 500,000,000.
    if (rest < 0) {
        rest += kNanosPerSecond;
        --seconds;
    }
}

std::tm utcBreakdown(std::int64_t seconds) {
    std::tm parts{};
    const auto time = static_cast<std::time_t>(seconds);
    // Fills the local struct, where gmtime would use a buffer shared between calls.
    gmtime_r(&time, &parts);
    return parts;
}

std::string formatUtc(std::int64_t seconds, const char* pattern) {
    const std::tm parts = utcBreakdown(seconds);
    char buffer[64];
    // strftime returns 0 when the text does not fit, which would give an empty string; the
    // patterns used here need far less than 64 bytes.
    const std::size_t length = std::strftime(buffer, sizeof buffer, pattern, &parts);
    return std::string(buffer, length);
}

}  // namespace

std::int64_t wallClockNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t nowMillis() {
    std::int64_t seconds = 0;
    std::int64_t rest = 0;
    splitNanos(wallClockNanos(), seconds, rest);
    return seconds * 1000 + rest / kNanosPerMilli;
}

std::uint64_t nowSeconds() { return static_cast<std::uint64_t>(nowMillis() / 1000); }

std::string isoTimestampAt(std::int64_t nanosSinceEpoch) {
    std::int64_t seconds = 0;
    std::int64_t rest = 0;
    splitNanos(nanosSinceEpoch, seconds, rest);
    std::string text = formatUtc(seconds, "%Y-%m-%dT%H:%M:%S");
    char millis[8];
    // Zero padding keeps the width fixed: a rest of 89,000,000 prints ".089Z".
    std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(rest / kNanosPerMilli));
    text.append(millis);
    return text;
}

std::string isoTimestampNow() { return isoTimestampAt(wallClockNanos()); }

std::string isoDateNow() {
    std::int64_t seconds = 0;
    std::int64_t rest = 0;
    splitNanos(wallClockNanos(), seconds, rest);
    return formatUtc(seconds, "%Y-%m-%d");
}

std::string isoTimestampAfterSeconds(std::int32_t seconds) {
    std::int64_t whole = 0;
    std::int64_t rest = 0;
    // Computed in 64 bits: the largest argument is about 2.1e18 nanoseconds, which overflows 32
    // bits. A negative argument gives a past time.
    splitNanos(wallClockNanos() + static_cast<std::int64_t>(seconds) * kNanosPerSecond, whole, rest);
    return formatUtc(whole, "%Y-%m-%dT%H:%M:%S.000Z");
}

}  // namespace tarnwick::server
