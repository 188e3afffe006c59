#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::server {

// Nanoseconds since 1970-01-01 00:00:00 UTC by the wall (system) clock.
std::int64_t wallClockNanos();

// Milliseconds since 1970 by the wall clock, truncated. Never fails.
std::int64_t nowMillis();

// Whole seconds since 1970 by the wall clock, as the session and throttle
// records store them.
std::uint64_t nowSeconds();

// The UTC time of a wall-clock reading as "YYYY-MM-DDTHH:MM:SS.mmmZ" (24 characters),
// truncated to the millisecond, never rounded.
std::string isoTimestampAt(std::int64_t nanosSinceEpoch);

// isoTimestampAt(wallClockNanos()), e.g. "2025-03-04T05:06:07.089Z".
std::string isoTimestampNow();

// The current UTC date as "YYYY-MM-DD".
std::string isoDateNow();

// The UTC time `seconds` from now as "YYYY-MM-DDTHH:MM:SS.000Z" (milliseconds always 000).
std::string isoTimestampAfterSeconds(std::int32_t seconds);

}  // namespace tarnwick::server
