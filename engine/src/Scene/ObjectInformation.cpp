/*
 * Keeps a list of scene entries and shows debug text about the one picked with the mouse. Entries
 * join a page, created on first use, when constructed and leave it when destroyed. A click
 * hit-tests them and selects one, and Update then prints its position, meshes and materials. The
 * page does not own its entries, so an entry's departure also has to end a selection that points
 * to it.
 */
#include <Engine/Camera.h>
#include <Engine/DebugInfo.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/Material.h>
#include <Engine/ObjectInformation.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace {

ObjectInformationPage* g_Page = nullptr;

// Properties shown as text: the writer of the text takes a call per level.
constexpr size_t kShownPropertyLevels = 32;
constexpr size_t kShownPropertyBytes = 4096;

} // namespace

// Walks the tree with its own stack instead of recursing, so that the depth is known before dump()
// is called. For {"a":[1,2]} it finds 4 values, 3 levels and 8 + 4 + 8 + 8 + 8 = 36 bytes, within
// both limits.
std::string ObjectInformationPage::DescribeProperties(const nlohmann::json& properties)
{
    size_t values = 0, deepest = 0, bytes = 0;
    std::vector<std::pair<const nlohmann::json*, size_t>> open { { &properties, 1 } };
    while (!open.empty()) {
        const auto [value, depth] = open.back();
        open.pop_back();
        ++values;
        deepest = std::max(deepest, depth);
        // An estimate, not the exact length: strings count their quotes, other values a flat 8.
        bytes += value->is_string() ? value->get_ref<const std::string&>().size() + 2 : 8;
        if (value->is_object())
            for (const auto& item : value->items()) {
                bytes += item.key().size() + 3;
                open.push_back({ &item.value(), depth + 1 });
            }
        else if (value->is_array())
            for (const nlohmann::json& item : *value)
                open.push_back({ &item, depth + 1 });
    }
    if (deepest > kShownPropertyLevels || bytes > kShownPropertyBytes)
        return FormatString("%zu values, %zu levels deep, not shown", values, deepest);
    return properties.dump();
}

CObjectInformation::CObjectInformation()
{
    ObjectInformationPage::GetInstance()->AddEntry(this);
}

CObjectInformation::CObjectInformation(const CObjectInformation& source)
    : pickable(source.pickable)
{
    ObjectInformationPage::GetInstance()->AddEntry(this);
}

CObjectInformation::~CObjectInformation()
{
    // Tests the pointer instead of calling GetInstance, which would create a page just to leave
    // it.
    if (g_Page)
        g_Page->RemoveEntry(this);
}

ObjectInformationPage* ObjectInformationPage::GetInstance()
{
    if (!g_Page)
        g_Page = new ObjectInformationPage();
    return g_Page;
}

void ObjectInformationPage::ResetForTests()
{
    if (!g_Page)
        return;
    g_Page->camera = nullptr;
    g_Page->lastPicked = -1;
    g_Page->lastX = g_Page->lastY = 0;
    g_Page->picked = nullptr;
}

bool ObjectInformationPage::ReloadFont()
{
    return GetDebugFont()->ReloadFont();
}

void ObjectInformationPage::AddEntry(CObjectInformation* entry)
{
    entry->pageSlot = entries.size();
    entries.push_back(entry);
}

void ObjectInformationPage::RemoveEntry(CObjectInformation* entry)
{
    // The last entry takes the leaving one's slot: a scene of many objects
    // deleted at once leaves the page in time proportional to its size.
    const size_t slot = entry->pageSlot;
    if (slot < entries.size() && entries[slot] == entry) {
        entries[slot] = entries.back();
        // With A, B and C listed, removing A moves C to slot 0. If the leaving entry is the last,
        // it is written over itself and then popped.
        entries[slot]->pageSlot = slot;
        entries.pop_back();
    }
    if (picked && static_cast<CObjectInformation*>(picked) == entry)
        picked = nullptr;
}

// A null camera is ignored, and Update goes on measuring from the previous one.
void ObjectInformationPage::SetCamera(Camera* value)
{
    if (!value)
        return;
    camera = value;
    view = value->GetViewMatrix();
    projection = value->GetProjectionMatrix();
}

// The old object loses its debug flags before the new one gets them, so selecting the same object
// again leaves it flagged. Null just deselects.
void ObjectInformationPage::Select(GeomObject* object)
{
    if (picked)
        picked->ClearDebugFlags(0x3F);
    picked = object;
    if (picked)
        picked->SetDebugFlags(0x3F);
}

void ObjectInformationPage::OnMouse(int action, int x, int y)
{
    if (action == 1) {
        if (!picked)
            return;
        // The geometry children get the picked object's new state rather than a toggle of their
        // own, so they end up in step with it.
        const bool value = !picked->IsVisible();
        picked->SetVisible(value, false);
        for (Object* child : picked->GetChildren())
            if (child->GetType() == OBJECT_TYPE_GEOMETRY)
                static_cast<GeomObject*>(child)->SetVisible(value, true);
        return;
    }
    if (action != 0)
        return;
    // A click at another spot starts again from the nearest hit; repeated clicks at one spot step
    // through the objects behind.
    if (x != lastX || y != lastY)
        lastPicked = -1;
    struct Hit {
        float distance;
        int index;
    };
    std::vector<Hit> hits;
    for (size_t i = 0; i < entries.size(); ++i) {
        float distance = 0.0f;
        if (entries[i]->pickable && entries[i]->HitTest(float(x), float(y), &distance) && distance > 0.0f)
            hits.push_back({ distance, int(i) });
    }
    if (hits.empty())
        return;
    // Stable, so that entries at equal distance come in the same order on each click.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.distance < b.distance; });
    size_t choice = 0;
    // Takes the hit after the last one picked, wrapping at the end: with hits at distances 2, 5
    // and 9, four clicks at one spot choose 2, 5, 9 and 2 again.
    for (size_t i = 0; i < hits.size(); ++i)
        if (hits[i].index == lastPicked) {
            choice = (i + 1) % hits.size();
            break;
        }
    lastPicked = hits[choice].index;
    CObjectInformation* entry = entries[size_t(lastPicked)];
    // The choice can be the object already selected, as on a second click where it is the only
    // hit; that deselects it.
    if (picked && static_cast<CObjectInformation*>(picked) == entry) {
        picked->ClearDebugFlags(0x3F);
        picked = nullptr;
        return;
    }
    // An entry that is no GeomObject casts to null and clears the selection, but lastPicked still
    // remembers it, so the cycle can move on.
    Select(dynamic_cast<GeomObject*>(entry));
    lastX = x;
    lastY = y;
}

std::string ObjectInformationPage::FormatColor(const D3DCOLORVALUE& c)
{
    return FormatString("%.2f %.2f %.2f %.2f", c.r, c.g, c.b, c.a);
}

// Decodes Direct3D 9 FVF bits. For example, 0x112 is position 0x2, normal 0x10 and one texture set
// 0x100, and gives "S: POSITION NORMAL TEXCOORD0(2) ".
std::string ObjectInformationPage::DescribeVertexFormat(Mesh* mesh)
{
    const DWORD fvf = mesh->GetFvf();
    std::string text = "S: ";
    switch (fvf & 0x400E) {
    case 0x2:
        text += "POSITION ";
        break;
    case 0x4:
        text += "POSITION_RHW ";
        break;
    case 0x6:
        text += "POSITION_B1 ";
        break;
    case 0x8:
        text += "POSITION_B2 ";
        break;
    case 0xA:
        text += "POSITION_B3 ";
        break;
    case 0xC:
        text += "POSITION_B4 ";
        break;
    case 0xE:
        text += "POSITION_B5 ";
        break;
    case 0x4002:
        text += "POSITION_W ";
        break;
    default:
        break;
    }
    if (fvf & 0x10)
        text += "NORMAL ";
    if (fvf & 0x40)
        text += "COLOR0 ";
    if (fvf & 0x80)
        text += "COLOR1 ";
    const int sets = int((fvf >> 8) & 0xF);
    // Indexed by the two-bit size code of each set, which starts at bit 16: code 0 means two
    // floats and code 3 means one.
    static const char* const kSizes[4] = { "(2) ", "(3) ", "(4) ", "(1) " };
    for (int i = 0; i < sets; ++i)
        text += FormatString("TEXCOORD%i", i) + kSizes[(fvf >> (16 + 2 * i)) & 3];
    if (mesh->GetMaterial() && mesh->GetMaterial()->RequiresTangents())
        text += " S: TANGENT BINORMAL ";
    if (mesh->GetBoneCount() > 0)
        text += " S: TEXCOORD0(3) BLENDINDICES ";
    return text;
}

void ObjectInformationPage::Update()
{
    if (!picked)
        return;
    GetDebugFont()->text.Clear();
    CDebugInfo* debug = CDebugInfo::GetInstance();
    debug->Printf("Object: %s", picked->GetName().c_str());
    const float* p = picked->GetPosition();
    debug->Printf("Position: %f, %f, %f", p[0], p[1], p[2]);
    debug->Printf("Animation time: %f", picked->GetAnimationTime());
    if (camera) {
        const float* c = camera->GetPosition();
        const float dx = p[0] - c[0], dy = p[1] - c[1], dz = p[2] - c[2];
        debug->Printf("Distance from camera: %f", std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    if (picked->GetParent())
        debug->Printf("Parent: %s", picked->GetParent()->GetName().c_str());
    debug->Printf("Visible: %s", picked->IsVisible() ? "true" : "false");
    // Indexed by map slot, so the order must follow the slot ids. The first three share a letter;
    // slots 0 and 3 in use print as DB.
    static const char* const kLetters[kMapSlotCount] = { "D", "D", "D", "B", "E", "A", "L", "Da", "Ea", "P", "S" };
    for (size_t i = 0; i < picked->GetMeshCount(); ++i) {
        Mesh* mesh = picked->GetMesh(i);
        std::string L = FormatString(
            "Mesh %u: [faces: %u   vertices: %u", unsigned(i), mesh->GetFaceCount(), mesh->GetVertexCount32());
        Material* material = mesh->GetMaterial();
        if (material) {
            L += FormatString("   material: %s", material->GetName().c_str());
            L += "   maps: ";
            for (int id = 0; id < kMapSlotCount; ++id)
                if (material->IsMapUsed(id))
                    L += kLetters[id];
            // Printed now because L is reused for the effect line below.
            debug->Printf("%s", L.c_str());
            L = FormatString("   effect: %s", material->GetEffect().GetChosenEffectName().c_str());
        }
        debug->Printf("%s", L.c_str());
        debug->Printf("%s", ("   format: " + DescribeVertexFormat(mesh) + "\n").c_str());
        if (material) {
            const D3DMATERIAL9& colors = material->GetColors();
            debug->Printf("   material props: (D %s, A %s, S %s)", FormatColor(colors.Diffuse).c_str(),
                FormatColor(colors.Ambient).c_str(), FormatColor(colors.Specular).c_str());
            L.clear();
            if (const nlohmann::json* properties = material->GetProperties(); properties && !properties->is_null())
                L = "   metadata: " + DescribeProperties(*properties);
        }
        L += "]";
        debug->Printf("%s", L.c_str());
    }
}
