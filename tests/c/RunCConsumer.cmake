# Installs the built library into a prefix, then builds and runs a C host
# against it three times: found with find_package (Quenlor::quenlor_c), with
# pkg-config ("quenlor"), and linked statically (Quenlor::quenlor_c_static)
# once the shared library is gone. SANITIZER_FLAGS, when set, go to all.
file(REMOVE_RECURSE ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/../support/RunSteps.cmake)

set(prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} --install ${QUENLOR_BUILD} --prefix ${prefix})
set(source ${QUENLOR_SOURCE}/tests/c/consumer)

run(${CMAKE_COMMAND} -S ${source} -B ${WORK}/cmake -G ${GENERATOR} -DCMAKE_C_COMPILER=${CC}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_C_FLAGS=${SANITIZER_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/cmake)
run(${WORK}/cmake/consumer)

file(GLOB_RECURSE pc_files ${prefix}/*/quenlor.pc)
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
  message(FATAL_ERROR "expected one installed quenlor.pc, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs quenlor OUTPUT_VARIABLE flags RESULT_VARIABLE result
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${PKG_CONFIG} --variable=libdir quenlor OUTPUT_VARIABLE libdir
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT EXISTS ${libdir}/libquenlor.so)
  message(FATAL_ERROR "pkg-config gave \"${flags}\" and libdir \"${libdir}\" (${result})")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(sanitizer UNIX_COMMAND "${SANITIZER_FLAGS}")
run(${CC} -std=c99 ${sanitizer} ${source}/main.c ${flags} -Wl,-rpath,${libdir} -o ${WORK}/consumer-pkg-config)
run(${WORK}/consumer-pkg-config)

# The static library alone: with the shared one removed once the host is
# built, a host that still needed it would not start.
run(${CMAKE_COMMAND} -S ${source} -B ${WORK}/static -G ${GENERATOR} -DCMAKE_C_COMPILER=${CC}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix} -DQUENLOR_CONSUMER_STATIC=ON
    "-DCMAKE_C_FLAGS=${SANITIZER_FLAGS}" "-DCMAKE_CXX_FLAGS=${SANITIZER_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZER_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/static)
file(GLOB shared_libraries ${libdir}/libquenlor.so*)
file(REMOVE ${shared_libraries})
run(${WORK}/static/consumer)
