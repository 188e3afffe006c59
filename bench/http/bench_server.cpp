// Serves one fixed 60-byte JSON body on 127.0.0.1:<port> with the production
// worker and queue settings, until SIGINT or SIGTERM. Prints the port it
// listens on (useful with port 0) once it is ready.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "server/http/http_server.h"

using namespace tarnwick::server;

namespace {

// Exactly 60 bytes; the benchmark script writes the same bytes for nginx.
constexpr std::string_view kBenchBody = R"({"ok":true,"source":"sqlite","items":[],"note":"benchmark!"})";
static_assert(kBenchBody.size() == 60);

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    HttpServerSettings settings;
    settings.port = static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 10));
    settings.workerCount = 4;
    settings.backlog = 64;
    settings.maxRequestBytes = 4194304;
    try {
        installStopSignalHandlers();
        HttpServer server(settings, [](const HttpRequest&) { return jsonResponse(200, std::string(kBenchBody)); });
        std::thread reporter([&server] {
            for (int i = 0; i < 1000 && server.listeningPort() == 0 && !stopRequested.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::printf("%u\n", static_cast<unsigned>(server.listeningPort()));
            std::fflush(stdout);
        });
        try {
            server.run(stopRequested);
        } catch (...) {
            requestServerStop();
            reporter.join();
            throw;
        }
        reporter.join();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench server: %s\n", error.what());
        return 1;
    }
    return 0;
}
