# The C interface: libquenlor.so (quenlor.dll and its import library on
# Windows) made of the static libraries and exporting only the functions of
# facade/quenlor.h. Found as Quenlor::quenlor_c, or through pkg-config as
# "quenlor".

# The header states the version hosts compile against; it must be ours.
file(STRINGS ${PROJECT_SOURCE_DIR}/facade/quenlor.h quenlor_version_lines
     REGEX "^#define QUENLOR_VERSION_(MAJOR|MINOR|PATCH) [0-9]+$")
set(quenlor_header_version)
foreach(line IN LISTS quenlor_version_lines)
  string(REGEX REPLACE "^#define QUENLOR_VERSION_[A-Z]+ " "" number "${line}")
  list(APPEND quenlor_header_version ${number})
endforeach()
list(JOIN quenlor_header_version "." quenlor_header_version)
if(NOT quenlor_header_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "facade/quenlor.h says version ${quenlor_header_version}, the project ${PROJECT_VERSION}")
endif()

# Compiled once, linked into the shared library and into the C++ tests that
# drive the C interface on a machine of their own.
add_library(quenlor_c_interface OBJECT ${PROJECT_SOURCE_DIR}/facade/CInterface.cpp)
quenlor_configure_target(quenlor_c_interface)
set_target_properties(quenlor_c_interface PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_compile_definitions(quenlor_c_interface PUBLIC QUENLOR_C_BUILDING)
target_link_libraries(quenlor_c_interface PUBLIC quenlor)

add_library(quenlor_c SHARED)
add_library(Quenlor::quenlor_c ALIAS quenlor_c)
target_link_libraries(quenlor_c PRIVATE quenlor_c_interface)
target_include_directories(quenlor_c INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/facade>
                                               $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(quenlor_c PROPERTIES OUTPUT_NAME quenlor EXPORT_NAME quenlor_c
                      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
if(WIN32)
  # quenlor.dll beside libquenlor.dll.a; only the dllexport functions are
  # exported. The C++ runtime and the thread library go inside, so hosts
  # need no MinGW DLLs beside it.
  set_target_properties(quenlor_c PROPERTIES PREFIX "")
  if(MINGW)
    target_link_options(quenlor_c PRIVATE -static)
  endif()
elseif(NOT APPLE)
  set(quenlor_version_script ${PROJECT_SOURCE_DIR}/cmake/quenlor.map)
  target_link_options(quenlor_c PRIVATE "LINKER:--version-script=${quenlor_version_script}")
  set_target_properties(quenlor_c PROPERTIES LINK_DEPENDS ${quenlor_version_script})
  if(NOT QUENLOR_SANITIZE)
    # Every symbol resolved now, not when a host loads us.
    target_link_options(quenlor_c PRIVATE "LINKER:--no-undefined")
  endif()
endif()

# The same interface as a static library of its own name (libquenlor_c.a):
# libquenlor.a is the C++ library. It brings the C++ library and, off
# Windows, the emulated platform as its link dependencies.
add_library(quenlor_c_static STATIC $<TARGET_OBJECTS:quenlor_c_interface>)
add_library(Quenlor::quenlor_c_static ALIAS quenlor_c_static)
target_link_libraries(quenlor_c_static PUBLIC quenlor)
target_include_directories(quenlor_c_static INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/facade>
                                                      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# Hosts declare the functions without dllimport.
target_compile_definitions(quenlor_c_static INTERFACE QUENLOR_STATIC)
set_target_properties(quenlor_c_static PROPERTIES OUTPUT_NAME quenlor_c EXPORT_NAME quenlor_c_static
                      LINKER_LANGUAGE CXX)

install(TARGETS quenlor_c quenlor_c_static EXPORT QuenlorTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/facade/quenlor.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# A relocatable pkg-config file: paths are relative to where it is installed.
set(quenlor_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH QUENLOR_PC_PREFIX_FROM_PCDIR /root/${quenlor_pc_dir} /root)
string(REGEX REPLACE "/$" "" QUENLOR_PC_PREFIX_FROM_PCDIR "${QUENLOR_PC_PREFIX_FROM_PCDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/quenlor.pc.in ${PROJECT_BINARY_DIR}/quenlor.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quenlor.pc DESTINATION ${quenlor_pc_dir})
