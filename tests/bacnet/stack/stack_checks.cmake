# Checks of the BACnet stack that are not GoogleTest binaries: the linker's
# side of its layering, and a bounded libFuzzer run over its receive path
# (clang; exits 77, counted as skipped, without it).
add_test(NAME stack_symbols
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check_stack_symbols.sh $<TARGET_FILE:bacnet_stack>)

add_test(NAME receive_fuzz
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz_receive.sh 30 ${CMAKE_BINARY_DIR}/receive_fuzz)
set_tests_properties(receive_fuzz PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

# Services out of the standard's order are refused at compile time
# (services_supported.h): a call with one is compiled, and must fail, with
# this build's compiler, standard and options.
get_property(stack_check_options DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
string(JOIN " " stack_check_flags ${CMAKE_CXX_FLAGS} ${CMAKE_CXX20_STANDARD_COMPILE_OPTION} ${stack_check_options})
add_test(NAME service_bit_order
  COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} "-DFLAGS=${stack_check_flags}" -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/bacnet/stack/compile_checks/service_bit_order.cmake)

# A deadline of one clock checked on the other is refused at compile time
# (clocks.h), with the same compiler, standard and options.
add_test(NAME clock_deadlines
  COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} "-DFLAGS=${stack_check_flags}" -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/bacnet/stack/compile_checks/clock_deadlines.cmake)
