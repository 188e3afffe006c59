# Build-time step: assembles the notices text from the product's own notice
# and the licence files named in a manifest, then writes it as a C++ unit
# defining noticesText().
#
# Inputs (-D): PRODUCT_NOTICE (file), MANIFEST (file; one section per line:
# "<name with version>\t<licence file>"), DASHBOARD_LICENSES (optional folder
# with the dashboard's index.json and licence files), TAIL_MANIFEST (optional,
# like MANIFEST, appended last), TEXT_OUTPUT (the plain text, kept for
# inspection), OUTPUT (the generated .cpp).

string(REPEAT "=" 70 rule)

file(READ "${PRODUCT_NOTICE}" text)
if(NOT text MATCHES "\n$")
  string(APPEND text "\n")
endif()

# Appends one section per manifest line to `text`.
function(append_manifest_sections manifest)
  file(STRINGS "${manifest}" entries)
  foreach(entry IN LISTS entries)
    string(FIND "${entry}" "\t" tab)
    if(tab LESS 0)
      message(FATAL_ERROR "notices manifest line without a tab: ${entry}")
    endif()
    string(SUBSTRING "${entry}" 0 ${tab} title)
    math(EXPR start "${tab} + 1")
    string(SUBSTRING "${entry}" ${start} -1 licence_file)
    file(READ "${licence_file}" licence)
    if(NOT licence MATCHES "\n$")
      string(APPEND licence "\n")
    endif()
    string(APPEND text "${rule}\n\n${title}\n\n${licence}")
  endforeach()
  set(text "${text}" PARENT_SCOPE)
endfunction()

append_manifest_sections("${MANIFEST}")

# The dashboard's bundled packages and fonts: index.json in DASHBOARD_LICENSES
# lists each one as {"name", "version", "file"}, the file holding its licence.
if(DASHBOARD_LICENSES AND EXISTS "${DASHBOARD_LICENSES}/index.json")
  file(READ "${DASHBOARD_LICENSES}/index.json" index)
  string(JSON count LENGTH "${index}")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(position RANGE ${last})
      string(JSON name GET "${index}" ${position} name)
      string(JSON version GET "${index}" ${position} version)
      string(JSON licence_name GET "${index}" ${position} file)
      if(licence_name MATCHES "(^|/)\\.\\.(/|$)" OR IS_ABSOLUTE "${licence_name}")
        message(FATAL_ERROR "licence file outside ${DASHBOARD_LICENSES}: ${licence_name}")
      endif()
      file(READ "${DASHBOARD_LICENSES}/${licence_name}" licence)
      if(NOT licence MATCHES "\n$")
        string(APPEND licence "\n")
      endif()
      string(APPEND text "${rule}\n\n${name} ${version}\n\n${licence}")
    endforeach()
  endif()
endif()

if(TAIL_MANIFEST)
  append_manifest_sections("${TAIL_MANIFEST}")
endif()

file(WRITE "${TEXT_OUTPUT}" "${text}")

# The text goes into the program as a byte array: no escaping questions and
# no limit on literal length.
file(READ "${TEXT_OUTPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")

file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from the licence files of the components this build uses.
#include \"server/cli/notices.h\"

namespace {
const unsigned char kNoticesBytes[${byte_count}] = {
${bytes}
};
} // namespace

std::string_view tarnwick::server::noticesText() noexcept {
    return {reinterpret_cast<const char*>(kNoticesBytes), sizeof kNoticesBytes};
}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
