# `cmake --install` puts the headers under include/quenlor, the static
# libraries under lib, and a package that find_package(Quenlor CONFIG) reads.
include(CMakePackageConfigHelpers)

set(QUENLOR_INSTALLED_TARGETS quenlor)
if(TARGET quenlor_emulation)
  list(APPEND QUENLOR_INSTALLED_TARGETS quenlor_emulation)
endif()
install(TARGETS ${QUENLOR_INSTALLED_TARGETS} EXPORT QuenlorTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quenlor)
foreach(folder IN ITEMS ${QUENLOR_SYSTEM_FOLDERS} emulation)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quenlor
          FILES_MATCHING PATTERN "*.h")
endforeach()

set(QUENLOR_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quenlor)
install(EXPORT QuenlorTargets NAMESPACE Quenlor:: DESTINATION ${QUENLOR_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuenlorConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/QuenlorConfig.cmake INSTALL_DESTINATION ${QUENLOR_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuenlorConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuenlorConfig.cmake ${PROJECT_BINARY_DIR}/QuenlorConfigVersion.cmake
        DESTINATION ${QUENLOR_PACKAGE_DIR})
