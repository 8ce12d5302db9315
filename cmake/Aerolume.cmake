# Shared build helpers.

# aerolume_add_test(<name> LABELS <label> SOURCES <file>... [LIBS <lib>...]
#                   [ENV <VAR=value>...] [TIMEOUT <seconds>])
# A GoogleTest executable whose cases become CTest tests carrying the labels
# (unit, gl, gui, slow). In the sanitizer configuration only unit tests are
# built. Every test gets a private registry folder and a private temporary
# folder so that runs never touch the user's settings, and none can suspend
# the machine (AEROLUME_NO_SUSPEND); inside those, every test process moves
# into folders of its own (platform/tests/support/test_sandbox.cpp), since
# CTest runs the cases of one program side by side.
function(aerolume_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;SOURCES;LIBS;ENV" ${ARGN})
  if(AEROLUME_SANITIZE AND NOT "unit" IN_LIST T_LABELS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES} "${CMAKE_SOURCE_DIR}/platform/tests/support/test_sandbox.cpp")
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/platform/tests/support")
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
  endif()
  file(MAKE_DIRECTORY "${work}/registry" "${work}/tmp" "${work}/config" "${work}/state" "${work}/pictures")
  # The environment goes on the command line through env(1): a list given as
  # the discovered tests' ENVIRONMENT property is split on its way through
  # the generated script, and only its first entry would arrive. Discovery
  # runs under the same environment.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${env}")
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
  gtest_discover_tests(${name}
    WORKING_DIRECTORY "${work}"
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} RUN_SERIAL ${serial}
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60)
  if("unit" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY AEROLUME_UNIT_TESTS ${name})
  endif()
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
  set_property(GLOBAL APPEND PROPERTY AEROLUME_UNIT_TESTS ${name})
endfunction()

# Called once at the end of the top-level list: the "unit_tests" target builds
# every unit test, which is all the sanitizer configuration builds.
function(aerolume_finish)
  get_property(tests GLOBAL PROPERTY AEROLUME_UNIT_TESTS)
  add_custom_target(unit_tests)
  if(tests)
    add_dependencies(unit_tests ${tests})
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
