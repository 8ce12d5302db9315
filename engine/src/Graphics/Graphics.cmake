# The render framework's services: state manager, device objects, buffers,
# render targets, fonts and text, the debug overlay, meshes and textures.
target_sources(engine PRIVATE
  src/Graphics/DeviceStateManager.cpp
  src/Graphics/VideoMemory.cpp
  src/Graphics/BufferManager.cpp
  src/Graphics/Font.cpp
  src/Graphics/CachedText.cpp
  src/Graphics/TuningPanel.cpp
  src/Graphics/DebugInfo.cpp
  src/Graphics/RenderToTexture.cpp
  src/Graphics/TextFont.cpp
  src/Graphics/ManagedTexture.cpp
  src/Graphics/FrustumClipping.cpp
  src/Graphics/DeviceStateDump.cpp
  src/Graphics/TexMap.cpp
)
