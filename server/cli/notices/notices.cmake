# The notices text of `licenses`: the product's notice first, then one section
# for each outside component the deliverables carry. The licence texts are
# taken from the installed packages at build time, so the text always matches
# the libraries this build really links.

set(_notices_dir ${CMAKE_CURRENT_LIST_DIR})

# Finds the first existing licence file among the candidates.
function(_tarnwick_licence_file out)
  foreach(candidate IN LISTS ARGN)
    if(EXISTS "${candidate}")
      set(${out} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "No licence text found for the notices; looked at: ${ARGN}")
endfunction()

set(_doc /usr/share/doc)
_tarnwick_licence_file(_openssl ${_doc}/libssl3/copyright ${_doc}/libssl-dev/copyright ${_doc}/openssl/copyright)
_tarnwick_licence_file(_curl ${_doc}/libcurl4/copyright ${_doc}/libcurl4-openssl-dev/copyright)
_tarnwick_licence_file(_brotli ${_doc}/libbrotli1/copyright ${_doc}/libbrotli-dev/copyright)
_tarnwick_licence_file(_zlib ${_doc}/zlib1g/copyright ${_doc}/zlib1g-dev/copyright)
_tarnwick_licence_file(_sqlite ${_doc}/libsqlite3-0/copyright ${_doc}/libsqlite3-dev/copyright)
_tarnwick_licence_file(_gcc ${_doc}/libstdc++6/copyright ${_doc}/libgcc-s1/copyright)

set(_brotli_version "${BROTLI_libbrotlidec_VERSION}")
if(NOT _brotli_version)
  set(_brotli_version "${BROTLI_VERSION}")
endif()

set(_manifest_text "")
string(APPEND _manifest_text "OpenSSL ${OPENSSL_VERSION}\t${_openssl}\n")
string(APPEND _manifest_text "libcurl ${CURL_VERSION_STRING}\t${_curl}\n")
string(APPEND _manifest_text "Brotli ${_brotli_version}\t${_brotli}\n")
string(APPEND _manifest_text "zlib ${ZLIB_VERSION_STRING}\t${_zlib}\n")
string(APPEND _manifest_text "SQLite ${SQLite3_VERSION}\t${_sqlite}\n")

set(_manifest ${CMAKE_CURRENT_BINARY_DIR}/notices_manifest.txt)
set(_tail ${CMAKE_CURRENT_BINARY_DIR}/notices_runtime_manifest.txt)
file(CONFIGURE OUTPUT ${_manifest} CONTENT "${_manifest_text}")
# The compiler runtime comes after the dashboard's packages.
file(CONFIGURE OUTPUT ${_tail}
  CONTENT "GCC runtime libraries (libstdc++, libgcc) ${CMAKE_CXX_COMPILER_VERSION}\t${_gcc}\n")

# The dashboard build leaves the licence texts of its bundled packages and
# fonts in TARNWICK_DASHBOARD_LICENSE_DIR; they are read after it has run.
set(_notices_depends ${_openssl} ${_curl} ${_brotli} ${_zlib} ${_sqlite} ${_gcc})
set(_dashboard_licences "")
if(TARGET tarnwick_dashboard AND DEFINED TARNWICK_DASHBOARD_LICENSE_DIR)
  set(_dashboard_licences ${TARNWICK_DASHBOARD_LICENSE_DIR})
  list(APPEND _notices_depends tarnwick_dashboard)
endif()

set(_notices_cpp ${CMAKE_CURRENT_BINARY_DIR}/notices_text.cpp)
add_custom_command(
  OUTPUT ${_notices_cpp} ${CMAKE_CURRENT_BINARY_DIR}/notices.txt
  # Libraries first, then the dashboard's packages, then the compiler runtime.
  COMMAND ${CMAKE_COMMAND}
    -DPRODUCT_NOTICE=${_notices_dir}/product_notice.txt
    -DMANIFEST=${_manifest}
    "-DDASHBOARD_LICENSES=${_dashboard_licences}"
    -DTAIL_MANIFEST=${_tail}
    -DTEXT_OUTPUT=${CMAKE_CURRENT_BINARY_DIR}/notices.txt
    -DOUTPUT=${_notices_cpp}
    -P ${_notices_dir}/assemble_notices.cmake
  DEPENDS ${_notices_dir}/product_notice.txt ${_notices_dir}/assemble_notices.cmake
          ${_manifest} ${_tail} ${_notices_depends}
  COMMENT "Assembling the notices text"
  VERBATIM)
target_sources(tarnwick_cli PRIVATE ${_notices_cpp})
