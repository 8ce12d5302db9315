# Synchronisation, threads, processes, time, system information, code pages,
# COM start-up and the C runtime behaviour.
target_sources(platform PRIVATE
  cmdline.cpp
  codepages.cpp
  com.cpp
  crt.cpp
  environment.cpp
  locale.cpp
  named_objects.cpp
  processes.cpp
  shell.cpp
  signals.cpp
  sync.cpp
  sysinfo.cpp
  threads.cpp
  time.cpp
)
# shm_open and friends live in librt on older C libraries.
target_link_libraries(platform PRIVATE rt)

# The entry point for programs that define WinMain.
add_library(platform_winmain STATIC winmain.cpp)
target_link_libraries(platform_winmain PUBLIC platform)
target_include_directories(platform_winmain PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/..")
