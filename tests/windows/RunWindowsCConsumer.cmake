# Installs this Windows build into a prefix, then builds the C host of
# tests/c/consumer against it as the README's Windows route says: the
# project's mingw-w64 toolchain file, find_package(Quenlor) through
# CMAKE_PREFIX_PATH.
file(REMOVE_RECURSE ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/../support/RunSteps.cmake)

set(prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} --install ${QUENLOR_BUILD} --prefix ${prefix})
run(${CMAKE_COMMAND} -S ${QUENLOR_SOURCE}/tests/c/consumer -B ${WORK}/build -G ${GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${QUENLOR_SOURCE}/cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK}/build)
if(NOT EXISTS ${WORK}/build/consumer.exe)
  message(FATAL_ERROR "the host built no consumer.exe")
endif()
