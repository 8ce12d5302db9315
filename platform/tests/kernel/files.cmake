# Tests of files and folders, modules, resources.

# A program with a resource script of its own; one file comes from a folder of
# the build tree, made by a target, as baked content is.
set(baked_dir "${CMAKE_CURRENT_BINARY_DIR}/baked")
add_custom_command(
  OUTPUT "${baked_dir}/baked.txt"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${baked_dir}"
  COMMAND ${CMAKE_COMMAND} -E echo "baked content" > "${baked_dir}/baked.txt"
  VERBATIM)
# A resource of many pages, made by a script.
add_custom_command(
  OUTPUT "${baked_dir}/pages.bin"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${baked_dir}"
  COMMAND ${CMAKE_COMMAND} "-DOUT=${baked_dir}/pages.bin" -P "${CMAKE_CURRENT_SOURCE_DIR}/resources_data/make_pages.cmake"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/resources_data/make_pages.cmake"
  VERBATIM)
add_custom_target(platform_resources_baked DEPENDS "${baked_dir}/baked.txt" "${baked_dir}/pages.bin")
aerolume_add_test(platform_resources_tests LABELS unit
  SOURCES resources_test.cpp
  LIBS platform_internal)
target_include_directories(platform_resources_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
if(TARGET platform_resources_tests)
  aerolume_add_resources(platform_resources_tests resources_data/resources_test.rc
    SEARCH_DIRS "${baked_dir}"
    DEPENDS platform_resources_baked)
endif()

aerolume_add_test(platform_files_tests LABELS unit
  SOURCES files_paths_test.cpp files_test.cpp files_folders_test.cpp crt_files_test.cpp
  LIBS platform_internal)

# A Linux library that a test loads under a DLL name.
add_library(aerotestlib SHARED modules_testlib.cpp)
set_target_properties(aerotestlib PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/testlib")
aerolume_add_test(platform_modules_tests LABELS unit
  SOURCES modules_test.cpp
  LIBS platform_internal)
if(TARGET platform_modules_tests)
  add_dependencies(platform_modules_tests aerotestlib)
  target_compile_definitions(platform_modules_tests PRIVATE TESTLIB_DIR="${CMAKE_CURRENT_BINARY_DIR}/testlib")
endif()
