# Runs one GoogleTest program under Wine in a single process (Wine starts
# slowly: one start for the whole suite), with a display of its own. Tests
# that Wine cannot run skip themselves with a reason (no semicolons: the
# listing is a CMake list); those are written to
# SKIPPED, which ./build.sh windows prints after the run.
execute_process(COMMAND ${WITH_DISPLAY} ${EMULATOR} ${PROGRAM} ${ARGUMENTS} RESULT_VARIABLE result
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REGEX MATCHALL "\\[ RUN      \\] [^\n]+\n[^[]*Skipped\n[^\n]*" skips "${output}")
set(listing "")
foreach(skip IN LISTS skips)
  string(REGEX REPLACE "\\[ RUN      \\] ([^\n]+)\n[^[]*Skipped\n([^\n]*)" "\\1: \\2" line "${skip}")
  string(APPEND listing "${line}\n")
endforeach()
file(WRITE ${SKIPPED} "${listing}")
if(NOT result EQUAL 0 OR NOT output MATCHES "\\[  PASSED  \\]")
  message(FATAL_ERROR "${PROGRAM} under Wine: exit ${result}\n${output}")
endif()
string(REGEX MATCH "\\[  PASSED  \\] [0-9]+ tests?" passed "${output}")
message(STATUS "${passed}; skipped under Wine:\n${listing}")
