# Runs the dashboard's web build. Called by the build as
#   cmake -DWEB_SOURCE=... -DWEB_OUT=... -DWEB_PUBLIC=... -DWEB_LICENSES=... -DNPM=... -DSTAMP=... -P web_build.cmake
if(NOT EXISTS "${WEB_SOURCE}/node_modules/.package-lock.json")
  message(FATAL_ERROR "dashboard/web has no installed packages: run scripts/setup (npm ci in dashboard/web)")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env
    TARNWICK_WEB_OUT=${WEB_OUT} TARNWICK_WEB_PUBLIC=${WEB_PUBLIC} TARNWICK_WEB_LICENSES=${WEB_LICENSES}
    ${NPM} run --silent build -- --logLevel warn
  WORKING_DIRECTORY "${WEB_SOURCE}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dashboard web build failed (${result})")
endif()
file(TOUCH "${STAMP}")
