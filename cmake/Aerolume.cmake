# Shared build helpers.

# aerolume_add_test(<name> LABELS <label> SOURCES <file>... [LIBS <lib>...]
#                   [ENV <VAR=value>...] [TIMEOUT <seconds>] [SHARDS <n>]
#                   [STARTS_PLAYER])
# A GoogleTest executable run by CTest as one process (or as <n> processes,
# each running a share of the cases), carrying the label (unit, gl, gui,
# slow). The program reports every case: on its output and in a JUnit file
# under <build>/test-results, which scripts/test-summary.sh reads. In the
# sanitizer configuration only unit tests are built. Every test gets a
# private registry folder and a private temporary folder so that runs never
# touch the user's settings, and none can suspend the machine
# (AEROLUME_NO_SUSPEND); inside those, the test process and then each of its
# cases move into folders of their own (platform/tests/support/
# test_sandbox.cpp); with the sanitizers, the GL drivers stay loaded until
# the process ends (resident_drivers.cpp). TIMEOUT is the limit of one
# process (at least 1500 s).
# STARTS_PLAYER: the test starts saver_player, which ends every other player
# of its namespace, so such tests never run side by side.
function(aerolume_add_test name)
  cmake_parse_arguments(T "STARTS_PLAYER" "TIMEOUT;SHARDS" "LABELS;SOURCES;LIBS;ENV" ${ARGN})
  if(AEROLUME_SANITIZE AND NOT "unit" IN_LIST T_LABELS)
    return()
  endif()
  # A hang then fails the run in good time; no program comes near it.
  if(NOT T_TIMEOUT OR T_TIMEOUT LESS 1500)
    set(T_TIMEOUT 1500)
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  add_executable(${name} ${T_SOURCES} "${CMAKE_SOURCE_DIR}/platform/tests/support/test_sandbox.cpp")
  if(AEROLUME_SANITIZE)
    target_sources(${name} PRIVATE "${CMAKE_SOURCE_DIR}/platform/tests/support/resident_drivers.cpp")
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/platform/tests/support")
  # A test's own code is mostly set-up and assertions: -O1 compiles it in half
  # the time of -O2, and the code under test lives in the libraries, which
  # keep their optimisation.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
  set(work "${CMAKE_BINARY_DIR}/testwork/${name}")
  set(env
    "AEROLUME_REGISTRY=${work}/registry"
    "TMPDIR=${work}/tmp"
    "XDG_CONFIG_HOME=${work}/config"
    "XDG_STATE_HOME=${work}/state"
    "XDG_PICTURES_DIR=${work}/pictures"
    "MESA_SHADER_CACHE_DISABLE=true"
    "SDL_AUDIODRIVER=dummy"
    "AEROLUME_NO_SUSPEND=1"
    ${T_ENV})
  if(NOT "gui" IN_LIST T_LABELS)
    list(APPEND env "SDL_VIDEODRIVER=offscreen")
    # The program leaves the caller's display itself, so that it runs the
    # same when started by hand from a desktop.
    target_sources(${name} PRIVATE "${CMAKE_SOURCE_DIR}/platform/tests/support/test_without_display.cpp")
  endif()
  file(MAKE_DIRECTORY "${work}/registry" "${work}/tmp" "${work}/config" "${work}/state" "${work}/pictures")
  list(LENGTH T_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "aerolume_add_test(${name}): one label per test executable")
  endif()
  # "slow" tests play in real time: they run alone, so a loaded machine
  # cannot starve their threads.
  set(serial FALSE)
  if("slow" IN_LIST T_LABELS)
    set(serial TRUE)
  endif()
  set(results "${CMAKE_BINARY_DIR}/test-results")
  math(EXPR last "${T_SHARDS} - 1")
  foreach(shard RANGE ${last})
    set(test_name ${name})
    set(shard_env "")
    if(T_SHARDS GREATER 1)
      set(test_name "${name}.${shard}")
      set(shard_env "GTEST_TOTAL_SHARDS=${T_SHARDS}" "GTEST_SHARD_INDEX=${shard}")
    endif()
    # The environment goes on the command line through env(1).
    add_test(NAME ${test_name}
      COMMAND /usr/bin/env ${env} ${shard_env} "$<TARGET_FILE:${name}>"
        "--gtest_output=xml:${results}/${test_name}.xml"
      WORKING_DIRECTORY "${work}")
    set_tests_properties(${test_name} PROPERTIES
      LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} RUN_SERIAL ${serial})
    if(T_STARTS_PLAYER)
      set_tests_properties(${test_name} PROPERTIES RESOURCE_LOCK saver_player)
    endif()
    set_property(GLOBAL APPEND PROPERTY AEROLUME_TEST_PROGRAMS "${T_LABELS} ${test_name}")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY AEROLUME_${T_LABELS}_TESTS ${name})
endfunction()

# aerolume_add_fuzzer(<name> SOURCES <file>... [LIBS <lib>...] [CORPUS <dir>])
# A libFuzzer target (LLVMFuzzerTestOneInput). With AEROLUME_FUZZ it links
# -fsanitize=fuzzer; otherwise a small driver replays every file of the corpus
# folder, and that replay runs as a unit test.
function(aerolume_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(AEROLUME_FUZZ)
    # Everything is compiled with -fsanitize=fuzzer-no-link in this
    # configuration; the target adds libFuzzer's own main when it links.
    add_executable(${name} ${F_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    # fuzz/run.sh reads this list: one line per target, "<name> <program> <corpus>".
    set_property(GLOBAL APPEND PROPERTY AEROLUME_FUZZERS "${name} $<TARGET_FILE:${name}> ${F_CORPUS}")
    return()
  endif()
  add_executable(${name} ${F_SOURCES} "${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp")
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(work "${CMAKE_BINARY_DIR}/testwork/${name}")
  file(MAKE_DIRECTORY "${work}/registry" "${work}/tmp")
  add_test(NAME ${name}.replay COMMAND ${name} "${F_CORPUS}" WORKING_DIRECTORY "${work}")
  set_tests_properties(${name}.replay PROPERTIES LABELS unit
    ENVIRONMENT "AEROLUME_REGISTRY=${work}/registry;TMPDIR=${work}/tmp;SDL_VIDEODRIVER=offscreen;SDL_AUDIODRIVER=dummy")
  set_property(GLOBAL APPEND PROPERTY AEROLUME_unit_TESTS ${name})
endfunction()

# The executables defined in a folder and the folders below it.
function(aerolume_executables_below dir out)
  set(found "")
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    aerolume_executables_below("${subdir}" below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Called once at the end of the top-level list. One target per test label
# builds that label's test programs ("unit_tests", "gl_tests", "gui_tests",
# "slow_tests"): the sanitizer configuration builds only the unit tests, and
# scripts/test.sh builds the others in the plain one. "benchmarks" builds
# every benchmark.
function(aerolume_finish)
  # The test programs by label, for scripts/test-summary.sh.
  get_property(programs GLOBAL PROPERTY AEROLUME_TEST_PROGRAMS)
  list(JOIN programs "\n" lines)
  file(WRITE "${CMAKE_BINARY_DIR}/test-programs.txt" "${lines}\n")
  foreach(label unit gl gui slow)
    get_property(tests GLOBAL PROPERTY AEROLUME_${label}_TESTS)
    add_custom_target(${label}_tests)
    if(tests)
      add_dependencies(${label}_tests ${tests})
    endif()
  endforeach()
  add_custom_target(benchmarks)
  if(EXISTS "${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt" AND AEROLUME_BENCH)
    aerolume_executables_below("${CMAKE_SOURCE_DIR}/bench" benches)
    if(benches)
      add_dependencies(benchmarks ${benches})
    endif()
  endif()
  # The libFuzzer configuration's targets and their corpora, for fuzz/run.sh.
  get_property(fuzzers GLOBAL PROPERTY AEROLUME_FUZZERS)
  if(fuzzers)
    set(names "")
    foreach(entry IN LISTS fuzzers)
      string(REGEX REPLACE " .*" "" fuzzer "${entry}")
      list(APPEND names ${fuzzer})
    endforeach()
    add_custom_target(fuzzers)
    add_dependencies(fuzzers ${names})
    list(JOIN fuzzers "\n" lines)
    file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzzers.txt" CONTENT "${lines}\n")
  endif()
endfunction()
