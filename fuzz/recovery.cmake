# Recovery pieces: arbitrary bytes as a recovery piece header.
partexa_add_fuzzer(recovery_header_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recovery_header.cc
  LIBS partexa_recovery
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/recovery_header
  RUNS 3000)
