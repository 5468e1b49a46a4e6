# vardelle_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [OWN_MAIN])
# One GoogleTest executable, registered with ctest one test case at a time. OWN_MAIN: the
# sources bring their own main (for example to create a QApplication first).
include(GoogleTest)
find_package(GTest REQUIRED)

function(vardelle_add_gtest name)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE VARDELLE_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()

# vardelle_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
function(vardelle_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tools/bench/bench_main.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vardelle_base benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY VARDELLE_BENCHMARKS ${name})
endfunction()

# vardelle_add_fuzz_target(<name> SOURCES <files...> LIBS <targets...>)
# A libFuzzer target (VARDELLE_BUILD_FUZZ builds only). Its libraries already carry the
# fuzzer's coverage instrumentation; the target adds libFuzzer's main.
function(vardelle_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
