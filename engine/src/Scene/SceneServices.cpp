// The scene graph's answers to the application: deleting scenes, the aspect
// ratio of their cameras, switching cameras and object distances.
#include <Engine/Scene.h>
#include <Engine/ScreensaverServices.h>

#include <cmath>

namespace {

class CSceneGraphServices final : public CSceneServices {
public:
    void DeleteScene(Scene* scene) override { delete scene; }
    void SetCamerasAspectRatio(Scene* scene, float aspectRatio) override
    {
        if (!scene)
            return;
        for (const auto& [name, object] : scene->GetObjects())
            if (object->GetType() == OBJECT_TYPE_CAMERA)
                static_cast<Camera*>(object)->SetAspectRatio(aspectRatio);
    }
    // The free camera comes with the controlled cameras; until then no key
    // belongs to it.
    bool IsFreeCameraControlKey(Scene*, int) override { return false; }
    bool SelectCamera(Scene* scene, const char* name) override
    {
        Camera* camera = scene && name ? scene->FindCamera(name) : nullptr;
        if (!camera)
            return false;
        scene->SetCamera(camera);
        return true;
    }
    void SelectFreeCamera(Scene*) override { }
    bool GetObjectDistance(Scene* scene, const char* first, const char* second, float* distance) override
    {
        Object* a = scene && first ? scene->FindObject(first, OBJECT_TYPE_PLAIN) : nullptr;
        Object* b = scene && second ? scene->FindObject(second, OBJECT_TYPE_PLAIN) : nullptr;
        if (!a || !b)
            return false;
        const float* p = a->GetPosition();
        const float* q = b->GetPosition();
        const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
        if (distance)
            *distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        return true;
    }
};

} // namespace

CSceneServices* GetSceneGraphServices()
{
    static CSceneGraphServices services;
    return &services;
}
