# mirune_bibliotheque(<name> [DEPENDS <targets>...] [TEST_DEPENDS <targets>...]
#                     [TEST_PROPERTIES <property> <value>...])
# One library per folder: every .cc of the folder except *_test.cc, *_fuzz.cc,
# *_benchmark.cc and *_main.cc. The folder's tests (*_test.cc) form one GoogleTest
# executable <name>_tests registered in CTest, each test with TEST_PROPERTIES (after the
# default time-out of 120 s, which they may replace).
function(mirune_bibliotheque nom)
  cmake_parse_arguments(ARG "" "" "DEPENDS;TEST_DEPENDS;TEST_PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER sources EXCLUDE REGEX "_(test|fuzz|benchmark|main)\\.cc$")
  if(sources)
    add_library(${nom} STATIC ${sources})
    target_include_directories(${nom} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${nom} PUBLIC ${ARG_DEPENDS})
    mirune_avertissements(${nom})
  else()  # a folder with headers only, so far
    add_library(${nom} INTERFACE)
    target_include_directories(${nom} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${nom} INTERFACE ${ARG_DEPENDS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  if(tests)
    add_executable(${nom}_tests ${tests})
    target_link_libraries(${nom}_tests PRIVATE ${nom} ${ARG_TEST_DEPENDS} GTest::gmock_main)
    mirune_avertissements(${nom}_tests)
    gtest_discover_tests(${nom}_tests DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 120 ${ARG_TEST_PROPERTIES})
  endif()
endfunction()

# mirune_fuzz(<name> <source> <library> [JSON]): a libFuzzer target, built with MIRUNE_FUZZ,
# with a short bounded run in CTest (a finding fails the test).
# Seeds: the folder <name>_corpus/ beside the source, when there is one. libFuzzer writes
# what it finds into the first corpus folder it is given: that is a folder of the build
# tree, and the committed seeds come second, only read.
# Dictionary: <name>.dict beside the source, when there is one; with JSON, JSON's own
# syntax (testsupport/json.dict) goes before it, in one file of the build tree.
function(mirune_fuzz nom source bibliotheque)
  if(NOT MIRUNE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "JSON" "" "" ${ARGN})
  add_executable(${nom} ${source})
  target_link_libraries(${nom} PRIVATE ${bibliotheque})
  target_compile_options(${nom} PRIVATE -fsanitize=fuzzer)
  target_link_options(${nom} PRIVATE -fsanitize=fuzzer)
  mirune_avertissements(${nom})

  set(options -max_total_time=15 -rss_limit_mb=2048)
  set(dictionnaires)
  if(ARG_JSON)
    list(APPEND dictionnaires ${PROJECT_SOURCE_DIR}/testsupport/json.dict)
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${nom}.dict)
    list(APPEND dictionnaires ${CMAKE_CURRENT_SOURCE_DIR}/${nom}.dict)
  endif()
  if(dictionnaires)
    set(dictionnaire ${CMAKE_CURRENT_BINARY_DIR}/${nom}.dict)
    set(texte "")
    foreach(fichier IN LISTS dictionnaires)
      file(READ ${fichier} morceau)
      string(APPEND texte "${morceau}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${fichier})
    endforeach()
    file(WRITE ${dictionnaire} "${texte}")
    list(APPEND options -dict=${dictionnaire})
  endif()

  set(corpus)
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${nom}_corpus)
    set(trouves ${CMAKE_CURRENT_BINARY_DIR}/${nom}_corpus)
    file(MAKE_DIRECTORY ${trouves})
    list(APPEND corpus ${trouves} ${CMAKE_CURRENT_SOURCE_DIR}/${nom}_corpus)
  endif()

  add_test(NAME ${nom} COMMAND ${nom} ${options} ${corpus})
  set_tests_properties(${nom} PROPERTIES TIMEOUT 120 LABELS fuzz)
endfunction()

# mirune_benchmark(<name> <source> [LIBRARIES <targets>...] [SANITIZED_FILTER <regex>]):
# a Google Benchmark program, built when Google Benchmark is installed. CTest runs it once,
# very briefly, so that it keeps working; figures come from a build run by hand. Under a
# sanitizer, SANITIZED_FILTER keeps the run to the cases that finish in seconds there.
function(mirune_benchmark nom source)
  cmake_parse_arguments(ARG "" "SANITIZED_FILTER" "LIBRARIES" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${nom} ${source})
  target_link_libraries(${nom} PRIVATE ${ARG_LIBRARIES} benchmark::benchmark)
  mirune_avertissements(${nom})
  set(filtre "")
  if(MIRUNE_SANITIZE AND ARG_SANITIZED_FILTER)
    set(filtre "--benchmark_filter=${ARG_SANITIZED_FILTER}")
  endif()
  add_test(NAME ${nom} COMMAND ${nom} --benchmark_min_time=0.001 ${filtre})
  set_tests_properties(${nom} PROPERTIES TIMEOUT 120 LABELS benchmark)
endfunction()
