# Runs the instrumented engine's bench:
#   cmake -DENGINE=<program> -DLOG=<file> -DPROFILE_DIR=<folder> -P run_bench.cmake
# Its output goes to the log. A failed run stops the build, and so does a profile without the
# search's file under the name the optimised build looks for (object paths relative to the
# build folder), since the engine would then be built without its profile unseen.
execute_process(COMMAND ${ENGINE} bench OUTPUT_FILE ${LOG} ERROR_FILE ${LOG} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The instrumented bench failed (${status}); see ${LOG}")
endif()
if(NOT EXISTS "${PROFILE_DIR}/CMakeFiles#tarrowind_core.dir#src#search#search.cpp.gcda")
  message(FATAL_ERROR "The bench left no profile of src/search/search.cpp in ${PROFILE_DIR}")
endif()
