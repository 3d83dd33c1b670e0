# Options every Quenlor target gets: the language level, the include root
# (the repository root, so headers read "bitstream/AnnexB.h"), the warnings
# (as errors in a top-level build) and, on request, the sanitizers.
# GCC leaves float-cast-overflow out of "undefined"; it catches a number too
# large for the integer it is converted to, as a command-line value can be.
set(QUENLOR_SANITIZER_FLAGS -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
                            -fno-omit-frame-pointer)
set(QUENLOR_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
if(QUENLOR_SANITIZE AND QUENLOR_TSAN)
  message(FATAL_ERROR "QUENLOR_SANITIZE and QUENLOR_TSAN cannot be combined")
endif()

function(quenlor_configure_target target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF POSITION_INDEPENDENT_CODE ON)
  get_target_property(type ${target} TYPE)
  if(type MATCHES "STATIC_LIBRARY|SHARED_LIBRARY")
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                                $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/quenlor>)
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(QUENLOR_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
    if(QUENLOR_SANITIZE)
      target_compile_options(${target} PRIVATE ${QUENLOR_SANITIZER_FLAGS})
      target_link_options(${target} PUBLIC ${QUENLOR_SANITIZER_FLAGS})
    endif()
    if(QUENLOR_TSAN)
      target_compile_options(${target} PRIVATE ${QUENLOR_TSAN_FLAGS})
      target_link_options(${target} PUBLIC ${QUENLOR_TSAN_FLAGS})
    endif()
  elseif(MSVC)
    # The sources are UTF-8 (wide literals included), whatever the code page.
    target_compile_options(${target} PRIVATE /utf-8)
  endif()
endfunction()
