// Serves the dashboard library of this build on a free loopback port for the
// browser tests: every path goes to the asset responder. Prints the port on
// the first line of standard output, then serves until SIGTERM or SIGINT.
//   dashboard_test_server <folder holding libtarnwick-dashboard.so>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <thread>

#include "server/core/digest.h"
#include "server/http/dashboard_library.h"
#include "server/http/dashboard_responder.h"
#include "server/http/http_server.h"

using namespace tarnwick::server;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: dashboard_test_server <library folder>\n", stderr);
    return 2;
  }
  try {
    const std::filesystem::path folder = argv[1];
    std::ifstream in(folder / kDashboardLibraryFileName, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const DashboardLibrary library =
        DashboardLibrary::load(folder, kDashboardLibraryFileName, sha256Hex(bytes.str()));

    HttpServerSettings settings;
    settings.listenHost = "127.0.0.1";
    settings.port = 0;
    settings.workerCount = 4;
    settings.backlog = 64;
    HttpServer server(settings, [&library](const HttpRequest& request) {
      return serveDashboardAsset(library, request);
    });
    installStopSignalHandlers();
    std::thread announcer([&server] {
      while (server.listeningPort() == 0 && !stopRequested.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::printf("%u\n", static_cast<unsigned>(server.listeningPort()));
      std::fflush(stdout);
    });
    try {
      server.run(stopRequested);
    } catch (...) {
      requestServerStop();
      announcer.join();
      throw;
    }
    announcer.join();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "dashboard_test_server: %s\n", error.what());
    return 1;
  }
}
