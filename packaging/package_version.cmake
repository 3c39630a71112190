# Read by cpack: the package version is the version in the engine's identity banner
# ("Tarrowind <version> by <credit>").
execute_process(COMMAND ${TARROWIND_IDENTITY_PROGRAM} quit OUTPUT_VARIABLE banner
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT banner MATCHES "^Tarrowind ([^ \n]+) by ")
  message(FATAL_ERROR "no identity from ${TARROWIND_IDENTITY_PROGRAM}: ${status} ${banner}")
endif()
set(CPACK_PACKAGE_VERSION ${CMAKE_MATCH_1})
set(CPACK_DEBIAN_PACKAGE_VERSION ${CMAKE_MATCH_1})
