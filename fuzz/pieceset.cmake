# Piece sets: arbitrary bytes as the first piece of a set, joined.
partexa_add_fuzzer(pieceset_join_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pieceset_join.cc
  LIBS partexa_pieceset
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/pieceset_join
  RUNS 1500)

# The extended piece-set header: decoded as it is and with its CRC made right.
partexa_add_fuzzer(pieceset_extended_header_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pieceset_extended_header.cc
  LIBS partexa_pieceset ZLIB::ZLIB
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/pieceset_extended_header
  RUNS 20000)

# Protected sets: a small set's files damaged by the input, then checked and
# repaired.
partexa_add_fuzzer(pieceset_repair_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pieceset_repair.cc
  LIBS partexa_pieceset
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/pieceset_repair
  RUNS 1000)

# Numbered sets of other tools: the names of a folder's files and the
# checksum file beside them, as the parts of a set and their checksums.
partexa_add_fuzzer(pieceset_foreign_set_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pieceset_foreign_set.cc
  LIBS partexa_pieceset ZLIB::ZLIB
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/pieceset_foreign_set
  RUNS 3000)
