// The binding against the digest pinned at build time. Kept apart from the
// loader so that only programs linking the pinned digest pull it in.
#include "server/http/dashboard_library.h"

namespace tarnwick::server {

DashboardLibrary DashboardLibrary::load(const std::filesystem::path& executableFolder) {
    return DashboardLibrary(executableFolder, kDashboardLibraryFileName, std::string_view(dashboardLibraryDigest, 64));
}

}  // namespace tarnwick::server
