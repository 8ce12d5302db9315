# Subsystems 1 and 2: engine foundation and tuning control.
#
# The foundation reaches the operating system through the platform layer.
# Each platform area it needs is used once the platform's header declares it:
# the check below compiles a declaration test against platform/include, and
# the engine's use of that area is switched on by an AEROLUME_HAVE_PLATFORM_*
# definition (see src/Utils/PlatformServices.h for what each stands in for).
include(CheckCXXSourceCompiles)

function(engine_platform_check var headers code)
  set(CMAKE_REQUIRED_INCLUDES "${CMAKE_SOURCE_DIR}/platform/include")
  set(CMAKE_REQUIRED_QUIET ON)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  set(src "")
  foreach(h IN LISTS headers)
    string(APPEND src "#include <${h}>\n")
  endforeach()
  string(APPEND src "void probe() { ${code} }\n")
  unset(${var} CACHE)
  check_cxx_source_compiles("${src}" ${var})
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()

engine_platform_check(AEROLUME_HAVE_PLATFORM_KERNEL "windows.h;mmsystem.h"
  "SYSTEMTIME t; ::GetLocalTime(&t); LARGE_INTEGER l; ::QueryPerformanceCounter(&l); ::QueryPerformanceFrequency(&l); (void)::timeGetTime(); FILETIME f; ::SystemTimeToFileTime(&t, &f); ::FileTimeToSystemTime(&f, &t); (void)::MultiByteToWideChar(0, 0, nullptr, 0, nullptr, 0); (void)::WideCharToMultiByte(0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr); TIMECAPS c; (void)::timeGetDevCaps(&c, sizeof c); ::timeBeginPeriod(1); ::timeEndPeriod(1);")
engine_platform_check(AEROLUME_HAVE_PLATFORM_FILES "windows.h"
  "char b[4]; (void)::GetFullPathNameA(\"a\", 4, b, nullptr); (void)(::GetFileAttributesA(\"a\") != INVALID_FILE_ATTRIBUTES); WIN32_FIND_DATAA d; HANDLE h = ::FindFirstFileA(\"a\", &d); (void)d.cFileName; ::FindNextFileA(h, &d); ::FindClose(h); HMODULE m = nullptr; HRSRC r = ::FindResourceA(m, MAKEINTRESOURCEA(1), \"X\"); HGLOBAL g = ::LoadResource(m, r); (void)static_cast<const unsigned char*>(::LockResource(g)); (void)::SizeofResource(m, r); struct W { static BOOL CALLBACK N(HMODULE, LPCSTR, LPSTR n, LONG_PTR) { return IS_INTRESOURCE(n); } static BOOL CALLBACK T(HMODULE mm, LPSTR t, LONG_PTR p) { return ::EnumResourceNamesA(mm, t, N, p); } }; (void)::EnumResourceTypesA(m, W::T, 0);")
engine_platform_check(AEROLUME_HAVE_PLATFORM_USER "windows.h"
  "(void)::GetKeyState(16); char t[4]; HWND w = ::GetTopWindow(nullptr); (void)::GetWindowTextA(w, t, 4); (void)::SetWindowTextA(w, t); (void)::GetWindow(w, GW_HWNDNEXT);")
engine_platform_check(AEROLUME_HAVE_PLATFORM_REGISTRY "windows.h"
  "HKEY k; (void)::RegOpenKeyExA(HKEY_LOCAL_MACHINE, \"a\", 0, KEY_READ | KEY_WOW64_64KEY, &k); (void)::RegCreateKeyExA(k, \"a\", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &k, nullptr); (void)::RegSetValueExA(k, \"a\", 0, REG_SZ, nullptr, 0); (void)::RegQueryValueExA(k, \"a\", nullptr, nullptr, nullptr, nullptr); (void)::RegEnumKeyA(k, 0, nullptr, 0); (void)::RegEnumValueA(k, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); (void)::RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); (void)::RegFlushKey(k); (void)::RegCloseKey(k);")

engine_platform_check(AEROLUME_HAVE_PLATFORM_MODULES "windows.h"
  "HMODULE m = ::GetModuleHandleA(\"kernel32\"); (void)::GetProcAddress(m, \"x\"); HMODULE l = ::LoadLibraryA(\"ntdll.dll\"); ::FreeLibrary(l); SYSTEM_INFO i; ::GetSystemInfo(&i); (void)::GetCurrentProcess();")
engine_platform_check(AEROLUME_HAVE_PLATFORM_SECURITY "windows.h"
  "SID_IDENTIFIER_AUTHORITY a = SECURITY_NT_AUTHORITY; PSID s = nullptr; (void)::AllocateAndInitializeSid(&a, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &s); BOOL m; (void)::CheckTokenMembership(nullptr, s, &m); ::FreeSid(s);")

engine_platform_check(AEROLUME_HAVE_PLATFORM_INTRINSICS "intrin.h"
  "(void)__rdtsc(); int r[4]; __cpuid(r, 0); __cpuidex(r, 0, 0);")

engine_platform_check(AEROLUME_HAVE_PLATFORM_SYSINFO "windows.h"
  "OSVERSIONINFOEXA v; v.dwOSVersionInfoSize = sizeof v; (void)::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&v)); (void)v.wProductType; (void)v.wSuiteMask; (void)v.szCSDVersion; SYSTEM_INFO s; ::GetSystemInfo(&s); (void)s.wProcessorArchitecture; (void)::GetModuleHandleA(\"kernel32.dll\"); (void)::GetProcAddress(nullptr, \"x\"); RTL_OSVERSIONINFOW r; (void)r.szCSDVersion;")
engine_platform_check(AEROLUME_HAVE_PLATFORM_POWER "windows.h;powerbase.h"
  "SYSTEM_INFO s; ::GetSystemInfo(&s); PROCESSOR_POWER_INFORMATION p; (void)p.Number; (void)p.CurrentMhz; (void)p.MaxMhz; (void)::CallNtPowerInformation(ProcessorInformation, nullptr, 0, &p, sizeof p);")
engine_platform_check(AEROLUME_HAVE_PLATFORM_SCREENSAVER "windows.h"
  "BOOL a; (void)::SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &a, 0); (void)::SystemParametersInfoA(SPI_GETSCREENSAVETIMEOUT, 0, &a, 0);")

foreach(area KERNEL FILES USER REGISTRY MODULES SECURITY INTRINSICS SYSINFO POWER SCREENSAVER)
  if(AEROLUME_HAVE_PLATFORM_${area})
    target_compile_definitions(engine PRIVATE AEROLUME_HAVE_PLATFORM_${area}=1)
    target_compile_definitions(engine_internal INTERFACE AEROLUME_HAVE_PLATFORM_${area}=1)
  endif()
  message(STATUS "engine: platform area ${area}: ${AEROLUME_HAVE_PLATFORM_${area}}")
endforeach()

target_sources(engine PRIVATE
  src/Utils/Localization.cpp
  src/Utils/Log.cpp
  src/Utils/MathUtils.cpp
  src/Utils/Node.cpp
  src/Utils/PlatformServices.cpp
  src/Utils/Storage.cpp
  src/Utils/SystemInfo.cpp
  src/Utils/Timer.cpp
  src/Utils/TuningTree.cpp
  src/Utils/TuningControl.cpp
  src/Utils/TuningGrammar.cpp
  src/Utils/TuningIO.cpp
  src/Utils/WinHelpers.cpp)
target_link_libraries(engine PRIVATE tinyxml)
