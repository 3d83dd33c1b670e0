# Fails when a Windows binary imports one of MODULES (a ;-list, lower case):
# those are looked up at run time, so that the binary still loads on a
# system that lacks them (mfplat.dll on the N editions of Windows).
execute_process(COMMAND ${OBJDUMP} -p ${BINARY} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${BINARY} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
if(NOT imports)
  message(FATAL_ERROR "no imports found in ${BINARY}: is it a Windows binary?")
endif()
string(TOLOWER "${imports}" imports)
foreach(module IN LISTS MODULES)
  if(imports MATCHES "dll name: ${module}")
    message(FATAL_ERROR "${BINARY} imports ${module}; it must find it at run time")
  endif()
endforeach()
message(STATUS "${BINARY} imports: ${imports}")
