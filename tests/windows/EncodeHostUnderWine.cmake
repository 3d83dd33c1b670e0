# The Windows test host under Wine writes one stream through the facade and
# one through the C interface; ffprobe decodes every picture of each and
# must find 30 of the host's size.
foreach(kind IN ITEMS facade c)
  file(REMOVE ${WORK}-${kind}.h264)
endforeach()
execute_process(COMMAND ${WITH_DISPLAY} ${EMULATOR} ${HOST} ${WORK} RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the host failed (exit ${result}):\n${output}")
endif()
foreach(kind IN ITEMS facade c)
  execute_process(COMMAND ${FFPROBE} -v error -count_frames -select_streams v:0
                          -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 ${WORK}-${kind}.h264
                  RESULT_VARIABLE result OUTPUT_VARIABLE probed ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0 OR NOT probed STREQUAL "h264,320,180,30" OR NOT errors STREQUAL "")
    message(FATAL_ERROR "${kind} stream: ffprobe says '${probed}' (exit ${result}) ${errors}")
  endif()
  message(STATUS "${kind} stream: ${probed}")
endforeach()
