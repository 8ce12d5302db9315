// Stencil shadows of the airplanes on themselves (wings on the fuselage,
// struts on the wings) by shadow volumes with the depth-fail test. Once per
// frame, after the landscape and before the airplanes are drawn, the mask
// writes the airplanes' depth and then counts in the stencil buffer the
// volumes each of their pixels lies in; the airplane effects draw lit pixels
// where the count is 0 and shadowed ones where it is not.
#pragma once

#include "ShadowVolume.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <vector>

class GeomObject;
class Object;

// Widens `rect` to hold the box (local corners `boxMin`, `boxMax`, placed
// by `world`) as `viewProjection` puts it into the viewport, a pixel more on
// every side, clamped to the viewport. Only the part of the box beyond the
// near plane counts, since nothing nearer is drawn; a box wholly on the
// eye's side of it adds nothing. False, with `rect` as it was, when that
// part has no bounded picture (a projection without a near plane in front
// of the eye). An empty box (min above max) leaves `rect` alone and is true.
bool AddProjectedBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, const D3DXMATRIX& world,
    const D3DXMATRIX& viewProjection, const D3DVIEWPORT9& viewport, RECT* rect);

// The part of the viewport (a pixel more on every side) that the box (local
// corners, placed by `world`) covers on its way along `direction` (world
// space) from `from` to `to` times it, counted beyond the near plane as
// AddProjectedBox counts; empty when none of it is seen. False when it has
// no bounded picture.
bool ProjectSweptBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, const D3DXMATRIX& world,
    const D3DXVECTOR3& direction, float from, float to, const D3DXMATRIX& viewProjection,
    const D3DVIEWPORT9& viewport, RECT* rect);

// How many volume and depth-object rectangles a frame compares at most: past
// it each volume is scissored within the part all depth objects cover
// together rather than within their own parts.
constexpr size_t kMaxScissorComparisons = size_t(1) << 16;

class CStencilShadowMask {
public:
    // Copies the depth-object list and builds (or loads) a volume for every
    // caster, in order.
    CStencilShadowMask(const std::vector<GeomObject*>& depthObjects, const std::vector<GeomObject*>& casters);
    ~CStencilShadowMask();
    CStencilShadowMask(const CStencilShadowMask&) = delete;
    CStencilShadowMask& operator=(const CStencilShadowMask&) = delete;

    // Fills the stencil buffer with the volume counts; with depthPrePass the
    // depth objects' depth is written first. 1 when disabled, else 0.
    int Render(bool depthPrePass);
    // The volumes as red wireframes.
    void DebugRender();

    void SetLight(Object* light) { m_pLight = light; }
    Object* GetLight() const { return m_pLight; }
    void SetVolumeLength(float length) { m_fVolumeLength = length; }
    float GetVolumeLength() const { return m_fVolumeLength; }
    bool IsEnabled() const { return m_bEnabled; }
    void SetEnabled(bool enabled) { m_bEnabled = enabled; }
    const std::vector<CShadowVolume>& GetVolumes() const { return m_Volumes; }
    const std::vector<GeomObject*>& GetDepthObjects() const { return m_DepthObjects; }

    // The part of the viewport the depth objects can cover (their boxes
    // projected), with each one's non-empty part in `each` when given;
    // false when it cannot be bounded, and then the volumes are drawn over
    // the whole viewport.
    bool DepthObjectsRect(IDirect3DDevice9* device, RECT* rect, std::vector<RECT>* each = nullptr) const;
    // The part of the viewport a volume can count in: where its caster's
    // box, swept along the volume's light vector by the shift and the
    // length, meets the depth objects' parts (`depthRects`); empty when they
    // do not meet.
    RECT VolumeRect(IDirect3DDevice9* device, const CShadowVolume& volume, const std::vector<RECT>& depthRects) const;

private:
    void RenderDepth();
    // Points a volume's light vector from the light to its object.
    void AimAtLight(CShadowVolume& volume) const;

    std::vector<CShadowVolume> m_Volumes;
    std::vector<GeomObject*> m_DepthObjects;
    Object* m_pLight = nullptr;
    bool m_bEnabled = true;
    float m_fVolumeLength = 100.0f;
    // Whether the volumes have been drawn (their first draws build what the
    // device needs for them).
    bool m_bVolumesDrawn = false;
    // Whether the volumes' one shader has been made (or found wanting).
    bool m_bShaderShared = false;
};
