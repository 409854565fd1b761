# Checks of the BACnet codec that are not GoogleTest binaries of this build:
# bounded libFuzzer runs (clang) from the seeds in the tree (the primitive
# decoders from fuzz_seeds/, the property values from value_fuzz_seeds/). Each
# script exits 77, counted as skipped, when its toolchain is missing.
add_test(NAME codec_fuzz
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz_codec.sh 30 ${CMAKE_BINARY_DIR}/codec_fuzz)
set_tests_properties(codec_fuzz PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

add_test(NAME value_fuzz
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz_values.sh 30 ${CMAKE_BINARY_DIR}/value_fuzz)
set_tests_properties(value_fuzz PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
