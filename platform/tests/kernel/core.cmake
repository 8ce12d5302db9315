# Tests of sync, threads, processes, time, sysinfo, code pages, COM, CRT.

# The second process of the two-process tests, started through CreateProcess.
add_executable(kernel_test_helper kernel_helper.cpp)
target_link_libraries(kernel_test_helper PRIVATE platform_winmain platform_internal)

aerolume_add_test(platform_kernel_core_tests LABELS unit
  SOURCES
    cmdline_test.cpp
    codepages_test.cpp
    com_object_test.cpp
    com_test.cpp
    crt_test.cpp
    locale_test.cpp
    named_objects_test.cpp
    processes_test.cpp
    shell_test.cpp
    signals_test.cpp
    sync_test.cpp
    sysinfo_test.cpp
    threads_test.cpp
    time_test.cpp
  LIBS platform_internal)
if(TARGET platform_kernel_core_tests)
  add_dependencies(platform_kernel_core_tests kernel_test_helper)
  target_compile_definitions(platform_kernel_core_tests PRIVATE
    KERNEL_TEST_HELPER="$<TARGET_FILE:kernel_test_helper>")
endif()

# The same under an X server: a message box up when the signal comes.
aerolume_add_test(platform_kernel_gui_tests LABELS gui
  SOURCES signals_gui_test.cpp
  LIBS platform_internal)
if(TARGET platform_kernel_gui_tests)
  add_dependencies(platform_kernel_gui_tests kernel_test_helper)
  target_compile_definitions(platform_kernel_gui_tests PRIVATE
    KERNEL_TEST_HELPER="$<TARGET_FILE:kernel_test_helper>")
endif()
