# Subsystems 1 and 2: engine foundation and tuning control.
target_sources(engine PRIVATE
  src/Utils/BoundedRegex.cpp
  src/Utils/Localization.cpp
  src/Utils/Log.cpp
  src/Utils/MathUtils.cpp
  src/Utils/Node.cpp
  src/Utils/NumberText.cpp
  src/Utils/PlatformServices.cpp
  src/Utils/Storage.cpp
  src/Utils/SystemInfo.cpp
  src/Utils/Timer.cpp
  src/Utils/TuningTree.cpp
  src/Utils/TuningControl.cpp
  src/Utils/TuningGrammar.cpp
  src/Utils/TuningIO.cpp
  src/Utils/WholeFile.cpp
  src/Utils/WinHelpers.cpp)
target_link_libraries(engine PRIVATE tinyxml)

# The Lua libraries of the program's Lua states (effects and units).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LUAJIT REQUIRED IMPORTED_TARGET GLOBAL luajit)
target_sources(engine PRIVATE src/Utils/LuaLibraries.cpp src/Utils/LuaStringMatch.cpp)
target_link_libraries(engine PUBLIC PkgConfig::LUAJIT)
