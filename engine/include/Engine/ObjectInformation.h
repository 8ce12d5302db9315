// The object information page: every geometry object registers with it; a
// click picks the object under the cursor (repeated clicks step through the
// objects there, nearest first) and the page prints what it knows about the
// picked object into the debug overlay.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

class Camera;
class GeomObject;
class Mesh;

class CObjectInformation {
public:
    CObjectInformation();
    CObjectInformation(const CObjectInformation& source);
    CObjectInformation& operator=(const CObjectInformation&) = delete;
    virtual ~CObjectInformation();

    virtual std::string GetInformationName() const = 0;
    virtual unsigned GetVertexCount() const = 0;
    virtual unsigned GetFaceCount() const = 0;
    virtual const float* GetInformationPosition() = 0;
    virtual bool HitTest(float x, float y, float* distance) = 0;
    virtual bool IsInformationVisible() const = 0;

    bool pickable = true;

private:
    friend class ObjectInformationPage;
    // Where the page holds this entry, so leaving it takes no search.
    size_t pageSlot = 0;
};

class ObjectInformationPage {
public:
    static ObjectInformationPage* GetInstance();
    // For tests: forgets the page's state (entries stay with their objects).
    static void ResetForTests();

    bool ReloadFont();
    void AddEntry(CObjectInformation* entry);
    void RemoveEntry(CObjectInformation* entry);
    void SetCamera(Camera* camera);
    void OnMouse(int action, int x, int y);
    void Select(GeomObject* object);
    GeomObject* GetSelected() const { return picked; }
    void Update();
    const std::vector<CObjectInformation*>& GetEntries() const { return entries; }

    static std::string FormatColor(const D3DCOLORVALUE& color);
    static std::string DescribeVertexFormat(Mesh* mesh);
    // User properties as the page shows them: their text, or their size when
    // they are nested too deep or too large to show.
    static std::string DescribeProperties(const nlohmann::json& properties);

private:
    ObjectInformationPage() = default;

    Camera* camera = nullptr;
    std::vector<CObjectInformation*> entries;
    int lastPicked = -1;
    D3DXMATRIX view {}, projection {};
    int lastX = 0, lastY = 0;
    GeomObject* picked = nullptr;
};
