# Subsystems 1 and 2: engine foundation and tuning control.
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
