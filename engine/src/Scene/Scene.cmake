# The scene graph: scene-pack messages, objects, cameras, lights, meshes,
# geometry objects, the render queue and the scene with its render pass; the
# materials that draw the meshes sit with the effects.
find_package(Protobuf REQUIRED)
find_package(nlohmann_json REQUIRED)

# The scene-pack classes, generated with full descriptors and reflection.
add_library(scene_pack_proto OBJECT "${CMAKE_CURRENT_SOURCE_DIR}/src/Scene/Scene.proto")
protobuf_generate(TARGET scene_pack_proto LANGUAGE cpp APPEND_PATH
  IMPORT_DIRS "${CMAKE_CURRENT_SOURCE_DIR}/src/Scene"
  PROTOC_OUT_DIR "${CMAKE_CURRENT_BINARY_DIR}/scene_pack")
target_include_directories(scene_pack_proto PUBLIC "${CMAKE_CURRENT_BINARY_DIR}/scene_pack")
target_link_libraries(scene_pack_proto PUBLIC protobuf::libprotobuf)
set_target_properties(scene_pack_proto PROPERTIES POSITION_INDEPENDENT_CODE ON)

target_sources(engine PRIVATE
  $<TARGET_OBJECTS:scene_pack_proto>
  src/Scene/ScenePackIO.cpp
  src/Scene/Object.cpp
  src/Scene/Camera.cpp
  src/Scene/Light.cpp
  src/Scene/Mesh.cpp
  src/Scene/MeshQueries.cpp
  src/Scene/GeomObject.cpp
  src/Scene/RenderQueue.cpp
  src/Scene/ObjectInformation.cpp
  src/Scene/Scene.cpp
  src/Scene/SceneServices.cpp
  src/Scene/NoiseModifier.cpp
  src/Scene/Spline.cpp
  src/Scene/SkeletalAnimation.cpp
  src/Scene/AnimationController.cpp
  src/Scene/Octree.cpp
  src/Scene/ControlledCamera.cpp
  src/Scene/TangentSpace.cpp
  src/Scene/MeshTangents.cpp
  src/Effects/Material.cpp
)
add_dependencies(engine scene_pack_proto)
target_include_directories(engine PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/scene_pack")
target_link_libraries(engine PUBLIC nlohmann_json::nlohmann_json PRIVATE protobuf::libprotobuf)
target_include_directories(engine_internal INTERFACE "${CMAKE_CURRENT_BINARY_DIR}/scene_pack")
target_link_libraries(engine_internal INTERFACE protobuf::libprotobuf)

# A pack (and a script, for animations) hands this code any float. GCC leaves float-to-integer overflow out
# of -fsanitize=undefined (clang's fuzz build has it): the sanitized build
# stops there too.
if(AEROLUME_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_property(SOURCE src/Scene/Scene.cpp src/Scene/ScenePackIO.cpp src/Scene/Object.cpp src/Scene/Light.cpp
    src/Scene/Mesh.cpp src/Scene/GeomObject.cpp src/Scene/AnimationController.cpp src/Effects/Material.cpp
    TARGET_DIRECTORY engine APPEND PROPERTY COMPILE_OPTIONS
    -fsanitize=float-cast-overflow -fno-sanitize-recover=float-cast-overflow)
endif()
