#pragma once

#include <string_view>

namespace tarnwick::server {

// The notices text that `licenses` prints: the product's own rights notice,
// then one section per outside component carried by the deliverables, each
// opened by a line of 70 "=" characters, an empty line and the component's
// name with its version, followed by its licence text. Plain UTF-8, ending
// with "\n". Assembled at build time from the licence files of the
// components the build actually uses; the view refers to static data that
// lives for the whole run. Never throws.
std::string_view noticesText() noexcept;

}  // namespace tarnwick::server
