# Recovery pieces: arbitrary bytes as a recovery piece header.
partexa_add_fuzzer(recovery_header_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recovery_header.cc
  LIBS partexa_recovery
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/recovery_header
  RUNS 3000)
# The checksum file: arbitrary text parsed, and what it gives written back.
partexa_add_fuzzer(recovery_checksum_file_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recovery_checksum_file.cc
  LIBS partexa_recovery
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/recovery_checksum_file
  RUNS 20000)
