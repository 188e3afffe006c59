# Pins the dashboard library: writes the SHA-256 of the final library file into
# a C++ unit defining dashboardLibraryDigest, and as text beside it for tests.
#   cmake -DLIBRARY=... -DOUTPUT=... -DTEXT=... -P library_digest.cmake
file(SHA256 "${LIBRARY}" digest)
string(TOLOWER "${digest}" digest)
file(WRITE "${OUTPUT}.writing"
"// SHA-256 of the dashboard library built with this server. Generated; do not edit.
#include \"server/http/dashboard_library.h\"

namespace tarnwick::server {

const char dashboardLibraryDigest[65] = \"${digest}\";

}  // namespace tarnwick::server
")
file(RENAME "${OUTPUT}.writing" "${OUTPUT}")
file(WRITE "${TEXT}.writing" "${digest}\n")
file(RENAME "${TEXT}.writing" "${TEXT}")
