# `cmake --install` puts the public header (facade/Encoder.h) under
# include/quenlor, the static libraries under lib, and a package that
# find_package(Quenlor CONFIG) reads. The engine's internals, the pure
# libraries' headers and the emulated platform stay in the source tree:
# hosts reach everything through Quenlor::Encoder. The one engine header
# installed is the list of counters the public statistics are built from,
# which holds nothing of the engine.
include(CMakePackageConfigHelpers)

set(QUENLOR_INSTALLED_TARGETS quenlor quenlor_bitstream quenlor_cpu_convert)
if(TARGET quenlor_emulation)
  list(APPEND QUENLOR_INSTALLED_TARGETS quenlor_emulation quenlor_synthetic_desktop)
endif()
install(TARGETS ${QUENLOR_INSTALLED_TARGETS} EXPORT QuenlorTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quenlor)
install(FILES ${PROJECT_SOURCE_DIR}/facade/Encoder.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quenlor/facade)
install(FILES ${PROJECT_SOURCE_DIR}/engine/StreamCounters.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quenlor/engine)

set(QUENLOR_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quenlor)
install(EXPORT QuenlorTargets NAMESPACE Quenlor:: DESTINATION ${QUENLOR_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuenlorConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/QuenlorConfig.cmake INSTALL_DESTINATION ${QUENLOR_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuenlorConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuenlorConfig.cmake ${PROJECT_BINARY_DIR}/QuenlorConfigVersion.cmake
        DESTINATION ${QUENLOR_PACKAGE_DIR})
