// The airplanes' stencil shadows from the light "Omni01".
#include "AerolumeAircraftApp.h"

#include "StencilShadows.h"

#include <Engine/GeomObject.h>
#include <Engine/Light.h>
#include <Engine/Scene.h>

#include <algorithm>
#include <initializer_list>

namespace {

// The scene's geometry objects, in name order, whose name holds (or, with
// `holding` false, holds none of) the parts. Names may be of any length
// (copies of copies): they are searched, never matched by an expression.
std::vector<GeomObject*> GeomObjectsByName(Scene* scene, std::initializer_list<const char*> parts, bool holding)
{
    std::vector<GeomObject*> found;
    if (!scene)
        return found;
    for (const auto& entry : scene->GetObjects()) {
        const std::string& name = entry.first;
        Object* object = entry.second;
        const bool holds = std::any_of(
            parts.begin(), parts.end(), [&](const char* part) { return name.find(part) != std::string::npos; });
        if (object && object->GetType() == OBJECT_TYPE_GEOMETRY && holds == holding)
            found.push_back(static_cast<GeomObject*>(object));
    }
    return found;
}

} // namespace

void CAerolumeAircraftApp::InitShadowObjectLists()
{
    // "cs" marks the parts that cast shadows.
    for (GeomObject* object : GeomObjectsByName(m_pAirplanesScene, { "cs" }, true))
        m_ShadowCasters.push_back(object);
}

void CAerolumeAircraftApp::CollectShadowDepthObjects(std::vector<GeomObject*>& list, Scene* scene)
{
    // Propellers and engine cylinders take no part in the depth test.
    for (GeomObject* object : GeomObjectsByName(scene, { "screw", "engine_cyl" }, false))
        list.push_back(object);
}

void CAerolumeAircraftApp::InitStencilShadows()
{
    CollectShadowDepthObjects(m_ShadowDepthObjects, m_pAirplanesScene);
    m_pStencilShadowMask = std::make_unique<CStencilShadowMask>(m_ShadowDepthObjects, m_ShadowCasters);
    m_TuningControl.AddChangeHandler("StencilShadow.ShadowVolume.Shift", SetShadowVolumeShift);
    m_TuningControl.AddChangeHandler("StencilShadow.ShadowVolume.Length", [this](float length) {
        if (m_pStencilShadowMask)
            m_pStencilShadowMask->SetVolumeLength(length);
    });
}

void CAerolumeAircraftApp::RenderStencilShadows()
{
    if (!m_pStencilShadowMask || *m_TuningControl.GetValuePointer("StencilShadow.Enable") == 0.0f)
        return;
    m_pStencilShadowMask->SetLight(m_pMainScene ? m_pMainScene->FindLight("Omni01") : nullptr);
    m_pStencilShadowMask->Render(true);
    if (*m_TuningControl.GetValuePointer("StencilShadow.ShadowVolume.DebugRender") != 0.0f)
        m_pStencilShadowMask->DebugRender();
}
