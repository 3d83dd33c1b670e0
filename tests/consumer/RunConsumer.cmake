# Configures, builds and runs the consumer project in MODE "subdirectory" or
# "package" (after installing the already built library into a prefix).
file(REMOVE_RECURSE ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/../support/RunSteps.cmake)

set(extra)
if(MODE STREQUAL "package")
  run(${CMAKE_COMMAND} --install ${QUENLOR_BUILD} --prefix ${WORK}/prefix)
  set(extra -DCMAKE_PREFIX_PATH=${WORK}/prefix)
endif()
run(${CMAKE_COMMAND} -S ${QUENLOR_SOURCE}/tests/consumer -B ${WORK}/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release -DQUENLOR_MODE=${MODE} -DQUENLOR_SOURCE=${QUENLOR_SOURCE}
    ${extra})
run(${CMAKE_COMMAND} --build ${WORK}/build)
run(${WORK}/build/consumer)
