# Writes build_info.cpp with the commit identifier and the build's date-time.
find_package(Git QUIET)
set(VAZA_GIT_HASH "unknown")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE _hash OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _rc ERROR_QUIET)
  if(_rc EQUAL 0 AND _hash)
    set(VAZA_GIT_HASH "${_hash}")
  endif()
endif()
string(TIMESTAMP VAZA_BUILD_DATE "%Y-%m-%dT%H:%M:%S")
configure_file(${CMAKE_SOURCE_DIR}/version.cpp.in ${CMAKE_BINARY_DIR}/generated/version.cpp @ONLY)
