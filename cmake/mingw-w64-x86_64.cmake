# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads),
# the way ./build.sh windows builds. Executables link the GCC runtime
# statically, so they run without the compiler's DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUENLOR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUENLOR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENLOR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUENLOR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUENLOR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages are also found where CMAKE_PREFIX_PATH says, as given: a host
# points it at an installed Quenlor, which lies outside the compiler's root.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run through Wine, in a prefix of their own under the build folder
# and without Wine's debug channels in their output.
find_program(QUENLOR_WINE NAMES wine wine64)
if(QUENLOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all ${QUENLOR_WINE})
endif()
