# A confirmed service whose bit stands out of the order of the choices
# (choice 26 on) has no bit that frConfirmedServiceBit may give: the call
# must not compile. The same source with a service in order is compiled
# first and must compile, so that the refusal is the call's and not that of
# a source or a command broken some other way.
#   cmake -D CXX=<compiler> -D FLAGS=<flags> -D SOURCE_DIR=<root> -P service_bit_order.cmake
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
set(source ${CMAKE_CURRENT_LIST_DIR}/service_bit.cpp)

function(compile service result output)
  execute_process(COMMAND ${CXX} ${flags} -fsyntax-only -I${SOURCE_DIR} -DSERVICE=${service} ${source}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

compile(frServiceReadPropertyMultiple rc out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a service in order does not compile either:\n${out}")
endif()
compile(26 rc out)
if(rc EQUAL 0)
  message(FATAL_ERROR "frConfirmedServiceBit(26) compiles")
endif()
if(NOT out MATCHES "frConfirmedServiceBit\\(26\\)")
  message(FATAL_ERROR "refused, but not for frConfirmedServiceBit(26):\n${out}")
endif()
message(STATUS "frConfirmedServiceBit(26) refused, frConfirmedServiceBit(frServiceReadPropertyMultiple) compiled")
