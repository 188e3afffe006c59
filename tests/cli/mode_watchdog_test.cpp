/*
 * Runs runModeWatchdog on a jthread with a scripted reader, an atomic stop flag and a tick, and
 * checks when it raises the flag and when it merely ends. One test feeds it configurations and
 * thrown exceptions; the other ends it through its stop token or a flag raised beforehand and
 * expects no read at all. The threads use the test's locals by reference, so these are declared
 * before the jthread, whose destructor requests a stop and joins.
 */
#include "server/cli/serving_process.h"

#include "server/core/json_parser.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace tarnwick::server {
namespace {

using namespace std::chrono_literals;

struct WatchdogCase {
    const char* name;
    // Takes the place of reading the configuration file: it returns the parsed object or throws,
    // and it runs on the watchdog thread.
    std::function<JsonValue()> read;
    bool stops;
    WatchdogStop cause = WatchdogStop::none;
    const char* reason = "";
};

TEST(ModeWatchdog, StopsOnClientModeOrAnyReadFailureOnly) {
    const std::vector<WatchdogCase> cases = {
        {"missing file (empty object)", [] { return parseJson("{}"); }, false},
        {"server mode", [] { return parseJson(R"({"product":"tarnwick","mode":"server"})"); }, false},
        {"client mode", [] { return parseJson(R"({"mode":"client","serverUrl":"https://a.example"})"); }, true,
         WatchdogStop::clientMode},
        {"client implied by serverUrl", [] { return parseJson(R"({"serverUrl":"https://a.example"})"); }, true,
         WatchdogStop::clientMode},
        {"invalid mode", [] { return parseJson(R"({"mode":"Server"})"); }, true, WatchdogStop::unusableConfiguration,
         "mode must be client, server or client_server"},
        {"unreadable or invalid file", []() -> JsonValue { throw std::runtime_error("Invalid native configuration"); },
         true, WatchdogStop::unusableConfiguration, "Invalid native configuration"},
        {"non-standard exception", []() -> JsonValue { throw 7; }, true, WatchdogStop::unusableConfiguration},
    };
    for (const WatchdogCase& item : cases) {
        std::atomic<bool> stop{false};
        std::atomic<int> reads{0};
        // Not atomic: the watchdog thread assigns it as it ends, so it may be read only after
        // join.
        WatchdogOutcome outcome;
        std::jthread watchdog([&](std::stop_token token) {
            outcome = runModeWatchdog(
                token,
                [&] {
                    ++reads;
                    return item.read();
                },
                stop, 1ms, 3);
        });
        // Long enough for many checks on a loaded machine.
        for (int wait = 0; wait < 2000 && (item.stops ? !stop.load() : reads.load() < 5); ++wait) {
            std::this_thread::sleep_for(1ms);
        }
        // A case that must go on has by now been read five times, or the wait has run out, without
        // the flag going up.
        EXPECT_EQ(stop.load(), item.stops) << item.name;
        EXPECT_GE(reads.load(), 1) << item.name;
        if (item.stops) {
            // Having set the flag, the thread ends on its own.
            watchdog.join();
            // One read decides. A failed read is not tried again before the flag is raised.
            EXPECT_EQ(reads.load(), 1) << item.name;
            EXPECT_EQ(outcome.stop, item.cause) << item.name;
            EXPECT_EQ(outcome.reason, item.reason) << item.name;
        } else {
            watchdog.request_stop();
            watchdog.join();
            EXPECT_EQ(outcome.stop, WatchdogStop::none) << item.name;
        }
    }
}

TEST(ModeWatchdog, EndsPromptlyOnItsStopTokenAndOnAFlagSetElsewhere) {
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    const auto started = std::chrono::steady_clock::now();
    {
        std::jthread watchdog([&](std::stop_token token) {
            runModeWatchdog(
                token,
                [&] {
                    ++reads;
                    return parseJson("{}");
                },
                stop, 10s, 1);
        });
        std::this_thread::sleep_for(20ms);
    }  // request_stop + join must not sit out the 10 s tick
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // No read within the first tick also shows that the first check comes after a wait, not on
    // entry.
    EXPECT_EQ(reads.load(), 0);

    stop = true;
    std::jthread watchdog([&](std::stop_token token) {
        runModeWatchdog(
            token,
            [&] {
                ++reads;
                return parseJson("{}");
            },
            stop, 1ms, 1);
    });
    // Nobody requests a stop here, so join returns only because the watchdog notices the raised
    // flag by itself.
    watchdog.join();
    EXPECT_EQ(reads.load(), 0);
}

}  // namespace
}  // namespace tarnwick::server
