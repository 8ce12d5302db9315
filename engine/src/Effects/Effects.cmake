# Subsystem 5: effect variables, techniques and passes, the effect reader,
# meta effects with their Lua blocks, and the effect manager.
find_package(pugixml REQUIRED)
target_sources(engine PRIVATE
  src/Effects/Effect.cpp
  src/Effects/EffectFileParser.cpp
  src/Effects/EffectManager.cpp
  src/Effects/EffectShaders.cpp
  src/Effects/EffectVariable.cpp
  src/Effects/LuaMetaText.cpp
  src/Effects/MaterialParameters.cpp
  src/Effects/StateNames.cpp
  src/Effects/Technique.cpp)
target_link_libraries(engine PRIVATE pugixml::pugixml)
