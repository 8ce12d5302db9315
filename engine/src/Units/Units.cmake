# Subsystem 8: the Lua binding, the unit controller, units and their manager,
# the scene objects and the proxy seen from Lua, paths and the unit surface.
target_sources(engine PRIVATE
  src/Units/LuaBinding.cpp
  src/Units/LuaHeldMemory.cpp
  src/Units/RegularNet.cpp
  src/Units/UnitSurface.cpp
  src/Units/BezierPath.cpp
  src/Units/Path.cpp
  src/Units/Unit.cpp
  src/Units/UnitAnimation.cpp
  src/Units/UnitLua.cpp
  src/Units/UnitManager.cpp
  src/Units/LuaObjects.cpp
  src/Units/LuaProxy.cpp
  src/Units/UnitController.cpp)
