# Builds one layering probe and judges the result by what any compiler does:
# the exit status, and for a probe that must fail, the name of the header it
# could not find (each compiler words the rest its own way).
#
#   cmake -DBUILD_DIR=... -DPROBE=target -DEXPECT=fail|build [-DMISSING=oru/Chat/Message.h] -P BuildProbe.cmake
foreach(_v BUILD_DIR PROBE EXPECT)
  if(NOT DEFINED ${_v})
    message(FATAL_ERROR "BuildProbe.cmake needs -D${_v}=...")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${PROBE}
                RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(EXPECT STREQUAL "build")
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "${PROBE} should build, but the build failed (${_status}):\n${_out}")
  endif()
  message(STATUS "${PROBE} built, as it should")
elseif(EXPECT STREQUAL "fail")
  if(_status EQUAL 0)
    message(FATAL_ERROR "${PROBE} should not build, but it did:\n${_out}")
  endif()
  # The failure must be the missing header, not some other error.
  string(FIND "${_out}" "${MISSING}" _at)
  string(REGEX MATCH "(No such file|file not found|cannot open source file)" _missing "${_out}")
  if(_at EQUAL -1 OR NOT _missing)
    message(FATAL_ERROR "${PROBE} failed, but not because ${MISSING} was out of reach:\n${_out}")
  endif()
  message(STATUS "${PROBE} was refused: ${MISSING} is out of reach")
else()
  message(FATAL_ERROR "EXPECT must be fail or build, not ${EXPECT}")
endif()
