# Checks of the BACnet stack that are not GoogleTest binaries: the linker's
# side of its layering, and a bounded libFuzzer run over its receive path
# (clang; exits 77, counted as skipped, without it).
add_test(NAME stack_symbols
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check_stack_symbols.sh $<TARGET_FILE:bacnet_stack>)

add_test(NAME receive_fuzz
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz_receive.sh 30 ${CMAKE_BINARY_DIR}/receive_fuzz)
set_tests_properties(receive_fuzz PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
