# PPM coder: arbitrary streams into the decoder, and compress/decompress
# round trips of arbitrary data.
partexa_add_fuzzer(ppm_decompress_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ppm_decompress.cc
  LIBS partexa_ppm
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/ppm_decompress
  RUNS 1000)
partexa_add_fuzzer(ppm_roundtrip_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ppm_roundtrip.cc
  LIBS partexa_ppm
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/ppm_roundtrip
  RUNS 1000)
