# A deadline of one of the stack's clocks checked on the other must not
# compile (clocks.h): a world deadline on the step clock, a step deadline on
# the world clock. Each clock's own pair is compiled first and must compile,
# so that a refusal is the mixed call's and not that of a source or a
# command broken some other way; a refusal must name the two deadline types.
#   cmake -D CXX=<compiler> -D FLAGS=<flags> -D SOURCE_DIR=<root> -P clock_deadlines.cmake
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
set(source ${CMAKE_CURRENT_LIST_DIR}/clock_deadline.cpp)

function(compile after reached result output)
  execute_process(COMMAND ${CXX} ${flags} -fsyntax-only -I${SOURCE_DIR} -DAFTER=${after} -DREACHED=${reached} ${source}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

foreach(clock Step World)
  compile(fr${clock}AfterMs fr${clock}Reached rc out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "a ${clock} deadline checked on its own clock does not compile:\n${out}")
  endif()
endforeach()

foreach(pair "World;Step" "Step;World")
  list(GET pair 0 made)
  list(GET pair 1 checked)
  compile(fr${made}AfterMs fr${checked}Reached rc out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "fr${checked}Reached(fr${made}AfterMs(1000)) compiles")
  endif()
  if(NOT out MATCHES "fr${made}Deadline" OR NOT out MATCHES "fr${checked}Deadline")
    message(FATAL_ERROR "fr${checked}Reached(fr${made}AfterMs(1000)) refused, but not for its deadline's type:\n${out}")
  endif()
endforeach()
message(STATUS "a deadline is checked on its own clock only: both mixed calls refused, both own pairs compiled")
