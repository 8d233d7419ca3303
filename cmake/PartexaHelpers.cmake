# partexa_add_library(NAME area SOURCES ... DEPS ...)
#   One library per folder; public headers live in <folder>/include.
function(partexa_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# partexa_add_test(NAME SOURCES ... LIBS ... [LABELS ...])
#   A GoogleTest executable whose tests are registered one by one with ctest.
function(partexa_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  include(GoogleTest)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
               ENVIRONMENT "PARTEXA_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;QT_QPA_PLATFORM=offscreen")
endfunction()

# partexa_add_fuzzer(NAME SOURCE LIBS ... [CORPUS dir])
#   With PARTEXA_BUILD_FUZZ and clang: a libFuzzer binary.
#   Otherwise: the same entry point linked with a small replay driver that runs
#   the seed corpus plus a fixed number of pseudo-random inputs, as a ctest.
function(partexa_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;RUNS" "SOURCES;LIBS" ${ARGN})
  if(PARTEXA_BUILD_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  elseif(PARTEXA_BUILD_TESTS)
    add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cc)
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
    if(NOT ARG_RUNS)
      set(ARG_RUNS 2000)
    endif()
    set(corpus_arg "")
    if(ARG_CORPUS)
      set(corpus_arg ${ARG_CORPUS})
    endif()
    add_test(NAME fuzz_replay.${name}
             COMMAND ${name}_replay --runs=${ARG_RUNS} ${corpus_arg})
    set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT 900 LABELS fuzz)
  endif()
endfunction()
