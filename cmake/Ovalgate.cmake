# Shared compile settings and helpers for every subsystem.

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers)

if(OVALGATE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(OVALGATE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OVALGATE_FUZZ needs clang (use the 'fuzz' preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Every test runs through this launcher: a runtime, temporary and home folder
# of its own, and none of the user's display, session or settings variables.
set(OVALGATE_TEST_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/run_isolated.sh)

# ovalgate_add_test(NAME SOURCES... LIBS... [LABELS ...] [QT])
# A GoogleTest executable registered with CTest. Label "e2e" marks tests that
# need namespaces, real peers or root; everything else is a unit test. Tests
# find the trees through OVALGATE_SOURCE_DIR and OVALGATE_BINARY_DIR. QT: a
# widget test (see ovalgate_add_qt_test in OvalgateQt.cmake). The program
# runs through OVALGATE_TEST_LAUNCHER, its listing at build time too.
function(ovalgate_add_test name)
  if(NOT OVALGATE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "QT" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/test_env.cpp)
  # GoogleTest's discovery runs the tests through a target's emulator.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${OVALGATE_TEST_LAUNCHER})
  target_compile_definitions(${name} PRIVATE
    OVALGATE_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}" OVALGATE_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(labels unit)
  if(T_LABELS)
    set(labels ${T_LABELS})
  endif()
  if(T_QT)
    ovalgate_qt_target(${name})
    target_link_libraries(${name} PRIVATE ${T_LIBS} ovplatform_qt_testing Qt6::Test GTest::gtest GTest::gmock)
    # The test main sets the same when they are missing (discovery runs the
    # program without these properties).
    set(extra ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_STYLE_OVERRIDE=Fusion;QTEST_FUNCTION_TIMEOUT=60000" TIMEOUT 120)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    set(extra "")
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${labels}" ${extra}
    DISCOVERY_TIMEOUT 60)
endfunction()

# ovalgate_add_script_test(NAME COMMAND [ARGS...])
# A test that is no GoogleTest program (a shell script, a program of the
# suite), run through the same launcher. Set its properties as usual.
function(ovalgate_add_script_test name)
  if(NOT OVALGATE_TESTS)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${OVALGATE_TEST_LAUNCHER} ${ARGN})
endfunction()

# ovalgate_add_fuzzer(NAME SOURCES... LIBS... [CORPUS dir])
# A libFuzzer target; only built in the fuzz preset. scripts/fuzz runs every
# target listed in fuzzers.txt for a bounded time.
function(ovalgate_add_fuzzer name)
  if(NOT OVALGATE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus "")
  if(F_CORPUS)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS})
  endif()
  set_property(GLOBAL APPEND PROPERTY OVALGATE_FUZZERS "$<TARGET_FILE:${name}>\t${corpus}")
endfunction()
