# Piece sets: arbitrary bytes as the first piece of a set, joined.
partexa_add_fuzzer(pieceset_join_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pieceset_join.cc
  LIBS partexa_pieceset
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/pieceset_join
  RUNS 1500)
