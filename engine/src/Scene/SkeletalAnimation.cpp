/*
 * Deforms the meshes of a geometry object on the CPU so that they follow bone objects of the
 * scene. The first Apply runs SetUp, which turns the vertices of each mesh that can be skinned
 * into records holding world-space bind positions, normals, weights and bone indices, and binds
 * bone objects to slots of the table. Later calls multiply each bone's inverse bind matrix by its
 * current world matrix into the palette, and the kernel blends palette entries per vertex straight
 * into the mesh's vertex buffer. Table and palette must have the same length, and the palette must
 * reach past the highest bone index in the records, as the kernels check no index.
 */
#include <Engine/BufferManager.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/Mesh.h>
#include <Engine/Scene.h>
#include <Engine/SkeletalAnimation.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <xmmintrin.h>

namespace {

// One switch for the modifiers of all objects. While it is off, Apply returns before touching the
// object, so vertices already skinned keep their last pose.
bool s_SkinningEnabled = true;

// The vertex format that the kernels write: position, normal, then pairs.
bool IsSkinnableLayout(const FVFVertexLayout& layout, uint32_t stride)
{
    // A diffuse or specular colour would sit between the normal and the texture coordinates, where
    // the kernels write the first pair at byte 24.
    if (!layout.hasPosition || !layout.hasNormal || layout.hasDiffuse || layout.hasSpecular)
        return false;
    // hasPosition tests a single bit, which formats with blend weights after the position set as
    // well, so the whole position mask is compared here.
    if ((layout.fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZ || layout.texCoordCount < 1 || layout.texCoordCount > 3)
        return false;
    // WriteTail copies 8 bytes a set, so a set of one, three or four floats would not fit.
    for (int32_t size : layout.texCoordSizes)
        if (size != 2)
            return false;
    return stride == layout.vertexSize;
}

// Sums the weights the kernels will use, with a count of 0 taken as 1 and more than four cut to
// four. A sum of exactly 0 sends the vertex down the copy path, since blending would end in a
// division by zero.
float UsedWeightSum(const Skinning::SkinRecord& r)
{
    uint32_t n = r.count == 0 ? 1 : r.count;
    float sum = 0.0f;
    for (uint32_t j = 0; j < n && j < 4; ++j)
        sum += r.weights[j];
    return sum;
}

// Copies the texture coordinates, which skinning leaves unchanged, behind the 24 bytes of position
// and normal. Extended records write 48 bytes a vertex in total, so the destination stride must be
// at least that.
void WriteTail(uint8_t* out, const uint8_t* record, uint32_t recordSize)
{
    std::memcpy(out + 24, record + 48, 8); // uv0
    if (recordSize >= Skinning::ExtendedRecordSize)
        std::memcpy(out + 32, record + 64, 16); // uv1, uv2
}

} // namespace

// Works out where each part of a vertex lies from its FVF code. For position, normal and two
// default texture sets (0x212) the normal is at 12, the sets at 24 and 32, and the size is 40.
FVFVertexLayout::FVFVertexLayout(uint32_t code)
    : fvf(code)
    , vertexSize(D3DXGetFVFVertexSize(code))
    , hasPosition((code & 0x2) != 0)
    , hasNormal((code & 0x10) != 0)
    , hasDiffuse((code & 0x40) != 0)
    , hasSpecular((code & 0x80) != 0)
    , texCoordCount(int32_t((code >> 8) & 0xF))
{
    // Each set has a two-bit size code from bit 16 up, and the codes do not follow the float
    // count: 0 means two floats, 1 three, 2 four and 3 one.
    static const int32_t sizes[4] = { 2, 3, 4, 1 };
    for (int32_t i = 0; i < texCoordCount; ++i)
        texCoordSizes.push_back(sizes[(code >> (16 + 2 * i)) & 3]);
    // A position counts as three floats here, which holds for plain D3DFVF_XYZ; IsSkinnableLayout
    // turns other position formats away before the offsets are used.
    normalOffset = hasPosition ? 12 : 0;
    diffuseOffset = normalOffset + (hasNormal ? 12 : 0);
    specularOffset = diffuseOffset + (hasDiffuse ? 4 : 0);
    int32_t offset = specularOffset + (hasSpecular ? 4 : 0);
    for (int32_t i = 0; i < texCoordCount; ++i) {
        texCoordOffsets.push_back(offset);
        offset += 4 * texCoordSizes[size_t(i)];
    }
}

namespace Skinning {

// Memory from the aligned form of new must go back through the aligned delete with the same
// alignment, so the 64 here and in Assign change together.
void AlignedBytes::Free::operator()(uint8_t* p) const
{
    ::operator delete[](p, std::align_val_t(64));
}

// Replaces the block without keeping its contents. The new bytes are zero, which SetUp relies on
// for fields it does not write; a size of 0 leaves a null pointer.
void AlignedBytes::Assign(size_t bytes)
{
    data.reset(bytes ? new (std::align_val_t(64)) uint8_t[bytes]() : nullptr);
    size = bytes;
}

// Blends the bone matrices of a vertex into the rows R0 to R3 once, then transforms position,
// normal and tangent frame with them as row vectors. The caller must make sure that the palette
// covers the indices used and that the destination holds count vertices. Tangents are written when
// both tangent pointers are given.
void SkinSSE(const uint8_t* records, uint32_t recordSize, uint32_t count, const D3DXMATRIX* palette,
    uint8_t* destination, uint32_t destinationStride, const float* tangents, float* tangentsOut)
{
    for (uint32_t v = 0; v < count; ++v) {
        const uint8_t* bytes = records + size_t(v) * recordSize;
        // Fetches the record three ahead. Near the end this address lies past the records, but a
        // prefetch does not fault.
        _mm_prefetch(reinterpret_cast<const char*>(bytes + 3 * recordSize), _MM_HINT_NTA);
        const auto& r = *reinterpret_cast<const SkinRecord*>(bytes);
        uint8_t* out = destination + size_t(v) * destinationStride;
        const float* tin = tangents ? tangents + size_t(v) * 8 : nullptr;
        float* tout = tangentsOut ? tangentsOut + size_t(v) * 8 : nullptr;
        // Without weight the vertex keeps its bind pose, which the record already holds in world
        // space.
        if (UsedWeightSum(r) == 0.0f) {
            std::memcpy(out, r.position, 12);
            std::memcpy(out + 12, r.normal, 12);
            WriteTail(out, bytes, recordSize);
            if (tin && tout)
                std::memcpy(tout, tin, 32);
            continue;
        }
        const float* m = &palette[r.indices[0]]._11;
        __m128 w = _mm_set1_ps(r.weights[0]);
        __m128 R0 = _mm_mul_ps(w, _mm_loadu_ps(m));
        __m128 R1 = _mm_mul_ps(w, _mm_loadu_ps(m + 4));
        __m128 R2 = _mm_mul_ps(w, _mm_loadu_ps(m + 8));
        __m128 R3 = _mm_mul_ps(w, _mm_loadu_ps(m + 12));
        // Stops at the record's count because unused slots hold index 255, for which the palette
        // need not have an entry.
        for (uint32_t j = 1; j < r.count && j < 4; ++j) {
            m = &palette[r.indices[j]]._11;
            w = _mm_set1_ps(r.weights[j]);
            R0 = _mm_add_ps(R0, _mm_mul_ps(w, _mm_loadu_ps(m)));
            R1 = _mm_add_ps(R1, _mm_mul_ps(w, _mm_loadu_ps(m + 4)));
            R2 = _mm_add_ps(R2, _mm_mul_ps(w, _mm_loadu_ps(m + 8)));
            R3 = _mm_add_ps(R3, _mm_mul_ps(w, _mm_loadu_ps(m + 12)));
        }
        __m128 p = _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(_mm_set1_ps(r.position[0]), R0), _mm_mul_ps(_mm_set1_ps(r.position[1]), R1)),
            _mm_add_ps(_mm_mul_ps(_mm_set1_ps(r.position[2]), R2), R3));
        // With affine bone matrices the last element of R3 is the sum of the weights used, so
        // dividing makes up for weights that do not add to 1. One bone of weight 0.7 gives 0.7
        // times the moved position, and dividing by 0.7 restores it. The normal is not divided and
        // keeps the factor in its length.
        p = _mm_div_ps(p, _mm_shuffle_ps(R3, R3, _MM_SHUFFLE(3, 3, 3, 3)));
        __m128 n
            = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(r.normal[0]), R0), _mm_mul_ps(_mm_set1_ps(r.normal[1]), R1)),
                _mm_mul_ps(_mm_set1_ps(r.normal[2]), R2));
        // Position and normal are packed 12 bytes apart, so the four-float results go through a
        // buffer and three floats of each are copied.
        alignas(16) float pf[4], nf[4];
        _mm_store_ps(pf, p);
        _mm_store_ps(nf, n);
        std::memcpy(out, pf, 12);
        std::memcpy(out + 12, nf, 12);
        WriteTail(out, bytes, recordSize);
        if (tin && tout) {
            // A frame is two vectors of four floats. Their fourth input is not read, so
            // translation has no effect, and with affine matrices the fourth output is 0.
            for (int h = 0; h < 2; ++h) {
                const float* t = tin + 4 * h;
                __m128 o = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(t[0]), R0), _mm_mul_ps(_mm_set1_ps(t[1]), R1)),
                    _mm_mul_ps(_mm_set1_ps(t[2]), R2));
                _mm_storeu_ps(tout + 4 * h, o);
            }
        }
    }
}

// Does the work of SkinSSE in plain floats, one element at a time, with the same rules for
// weights, counts and tangents. A change to one kernel belongs in the other too.
void SkinScalar(const uint8_t* records, uint32_t recordSize, uint32_t count, const D3DXMATRIX* palette,
    uint8_t* destination, uint32_t destinationStride, const float* tangents, float* tangentsOut)
{
    for (uint32_t v = 0; v < count; ++v) {
        const uint8_t* bytes = records + size_t(v) * recordSize;
        SkinRecord r;
        std::memcpy(&r, bytes, sizeof r);
        uint8_t* out = destination + size_t(v) * destinationStride;
        const float* tin = tangents ? tangents + size_t(v) * 8 : nullptr;
        float* tout = tangentsOut ? tangentsOut + size_t(v) * 8 : nullptr;
        if (UsedWeightSum(r) == 0.0f) {
            std::memcpy(out, r.position, 12);
            std::memcpy(out + 12, r.normal, 12);
            WriteTail(out, bytes, recordSize);
            if (tin && tout)
                std::memcpy(tout, tin, 32);
            continue;
        }
        float R[4][4] = {};
        // The same limits as in UsedWeightSum: at least one bone, at most four.
        uint32_t used = r.count == 0 ? 1 : (r.count > 4 ? 4 : r.count);
        for (uint32_t j = 0; j < used; ++j) {
            const D3DXMATRIX& M = palette[r.indices[j]];
            for (int row = 0; row < 4; ++row)
                for (int col = 0; col < 4; ++col)
                    R[row][col] = j == 0 ? r.weights[0] * M.m[row][col] : R[row][col] + r.weights[j] * M.m[row][col];
        }
        float p[3], n[3];
        for (int c = 0; c < 3; ++c) {
            // The additions are paired as in SkinSSE, since float sums round differently in
            // another order.
            p[c]
                = ((r.position[0] * R[0][c] + r.position[1] * R[1][c]) + (r.position[2] * R[2][c] + R[3][c])) / R[3][3];
            n[c] = (r.normal[0] * R[0][c] + r.normal[1] * R[1][c]) + r.normal[2] * R[2][c];
        }
        std::memcpy(out, p, 12);
        std::memcpy(out + 12, n, 12);
        WriteTail(out, bytes, recordSize);
        if (tin && tout)
            for (int h = 0; h < 2; ++h)
                for (int c = 0; c < 4; ++c) {
                    const float* t = tin + 4 * h;
                    tout[4 * h + c] = (t[0] * R[0][c] + t[1] * R[1][c]) + t[2] * R[2][c];
                }
    }
}

} // namespace Skinning

namespace {

// The bone table and the palette hold as many entries as the bones the
// skinning meets need, not one for every bone a mesh could name: a script may
// have every object of a scene skinned. The palette keeps what it held; new
// entries are identities.
void ResizeBones(std::vector<SkeletalAnimationModifierSSE::BoneEntry>& table, D3DXMATRIX*& palette, size_t count)
{
    // The palette has as many entries as the table, so the table's size stands for both.
    if (count == table.size())
        return;
    // The new block is filled before the old one is freed, because entries are copied across.
    // D3DXMATRIX does not initialise itself, hence the identities written for new entries.
    D3DXMATRIX* resized = count ? new (std::align_val_t(64)) D3DXMATRIX[count] : nullptr;
    for (size_t i = 0; i < count; ++i)
        if (i < table.size())
            resized[i] = palette[i];
        else
            D3DXMatrixIdentity(&resized[i]);
    ::operator delete[](palette, std::align_val_t(64));
    palette = resized;
    table.resize(count);
}

} // namespace

SkeletalAnimationModifierSSE::SkeletalAnimationModifierSSE(Scene* owningScene)
    : scene(owningScene)
    , timer(1.0f, 0.0f, GetGlobalTimer())
{
}

// The palette is owned through a raw pointer; the scene and the bone objects are not owned here.
SkeletalAnimationModifierSSE::~SkeletalAnimationModifierSSE()
{
    ::operator delete[](palette, std::align_val_t(64));
}

void SkeletalAnimationModifierSSE::SetSkinningEnabled(bool on)
{
    s_SkinningEnabled = on;
}
bool SkeletalAnimationModifierSSE::GetSkinningEnabled()
{
    return s_SkinningEnabled;
}

// Compares the record count of each skinned mesh with its present vertex count. Meshes that SetUp
// refused have no record, so they do not cause a new set-up in each frame.
bool SkeletalAnimationModifierSSE::NeedsSetUp(GeomObject* object) const
{
    for (const SkinMesh& skin : skinRecords) {
        Mesh* mesh = object->GetMesh(skin.mesh);
        if (mesh && skin.RecordCount() != mesh->GetVertexCount32())
            return true;
    }
    return false;
}

// Brings the vertices of a geometry object to the current pose of its bones; objects of other
// types are left alone.
void SkeletalAnimationModifierSSE::Apply(Object* object)
{
    if (!s_SkinningEnabled || object->GetType() != OBJECT_TYPE_GEOMETRY)
        return;
    auto* geometry = static_cast<GeomObject*>(object);
    // Comes before the test of `enabled`, so a disabled modifier still captures the bind pose. It
    // must also come before the world matrix is replaced below, as SetUp bakes that matrix into
    // the records.
    if (!isSetUp || NeedsSetUp(geometry))
        SetUp(geometry);
    if (!enabled)
        return;
    // The skinned vertices are already in world space; keeping the object's own matrix would apply
    // it a second time at drawing.
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    object->SetWorldMatrix(identity);
    if (object->IsStatic())
        object->MakeDynamic();
    // A further call before the timer moves on from the zero set below finds the vertices up to
    // date and does no skinning.
    if (timer.GetTime() < 1.1920928955078125e-7)
        return;
    timer.SetTime(0.0f);
    // The offset takes a bind-pose point into the bone's space and the world matrix takes it back
    // out. A bone bound at x = 10 and now at 12 moves a vertex from 11 to 1 and then to 13. A slot
    // without an object keeps its last palette entry.
    for (int i = 0; i < boneCount; ++i)
        if (Object* bone = boneTable[size_t(i)].object)
            D3DXMatrixMultiply(&palette[i], &boneTable[size_t(i)].offset, &bone->GetWorldMatrix());
    for (const SkinMesh& skin : skinRecords) {
        Mesh* mesh = geometry->GetMesh(skin.mesh);
        if (!mesh || !mesh->GetManagedVertexBuffer())
            continue;
        auto* destination = static_cast<uint8_t*>(mesh->GetManagedVertexBuffer()->GetData(true));
        uint32_t count = skin.RecordCount();
        // The kernel writes count times stride bytes without looking at the buffer's size.
        if (!destination || size_t(count) * mesh->GetStride() > mesh->GetManagedVertexBuffer()->GetSize())
            continue;
        // With a tangent stream the same blended matrices turn the tangent
        // frames, straight into the stream's CPU copy.
        float* tangentsOut = nullptr;
        // Holds when SetUp found a tangent stream, at 32 bytes a vertex. The stream is looked up
        // again in each pass, so its size is tested again as well.
        if (skin.tangents.size >= size_t(count) * 32) {
            const VertexBufferPtr& stream = mesh->GetTangentBuffer(mesh->UsesSmoothNormals());
            if (stream && stream->GetSize() >= size_t(count) * 32)
                tangentsOut = static_cast<float*>(stream->GetData(true));
        }
        Skinning::SkinSSE(skin.records.Get(), uint32_t(skin.stride), count, palette, destination, mesh->GetStride(),
            tangentsOut ? reinterpret_cast<const float*>(skin.tangents.Get()) : nullptr, tangentsOut);
    }
}

// Builds the records of the object's meshes, then sizes the palette and binds the bones. It
// captures the present pose as the bind pose, so object and bones must stand in it when this runs.
// A mesh that cannot be skinned is logged and passed over, and the others go on.
void SkeletalAnimationModifierSSE::SetUp(GeomObject* object)
{
    // AddBone refuses an occupied slot, so the old entries must go before the bones are bound
    // again with new offsets.
    std::fill(boneTable.begin(), boneTable.end(), BoneEntry {});
    isSetUp = true;
    // Starts at boneCount, which the clearing above leaves as it was, because Apply walks that
    // many entries of table and palette.
    size_t paletteNeeded = size_t(boneCount); // past every bone index a record names
    skinRecords.clear();
    const std::string& objectName = object->GetName();
    for (size_t k = 0; k < object->GetMeshCount(); ++k) {
        Mesh* mesh = object->GetMesh(k);
        if (!mesh)
            continue;
        // Building tangent frames can split vertices, so this must precede the reading of vertex
        // count, blend data and vertex data.
        mesh->PrepareTangents();
        if (mesh->GetBoneCount() == 0) {
            LogMessage(&g_Log, "Error: mesh %u of object %s doesn't contain bones!\n", unsigned(k), objectName.c_str());
            continue;
        }
        const std::vector<BlendRecord>& blend = mesh->GetBlendData();
        // Every vertex, past the 16 bits of the indices too.
        const uint32_t vertexCount = mesh->GetVertexCount32();
        if (blend.empty()) {
            LogMessage(
                &g_Log, "Error: mesh %u of object %s doesn't contain bone weights!\n", unsigned(k), objectName.c_str());
            continue;
        }
        FVFVertexLayout layout(mesh->GetFvf());
        const std::vector<uint8_t>& source = mesh->GetVertexData();
        // Data that the kernels cannot handle stays unskinned.
        const char* why = nullptr;
        // The sizes are tested before the loop below, which reads one blend record for each
        // vertex.
        if (!IsSkinnableLayout(layout, mesh->GetStride()))
            why = "its vertex layout cannot be skinned";
        else if (blend.size() < vertexCount || source.size() < size_t(vertexCount) * mesh->GetStride())
            why = "its vertex or weight data is short";
        // An index of 255 marks an unused slot, and used slots must come first because the kernels
        // take the first `count` of them. Indices 3, 255, 7, 255 would count as two, and the
        // kernels would blend entry 255 instead of 7.
        for (uint32_t j = 0; !why && j < vertexCount; ++j) {
            const BlendRecord& b = blend[j];
            bool unusedSeen = false;
            int used = 0;
            for (int i = 0; i < 4; ++i) {
                if (b.index[i] == 255) {
                    unusedSeen = true;
                } else if (unusedSeen) {
                    why = "a vertex has an unused bone slot before a used one";
                } else {
                    ++used;
                }
            }
            if (!why && used == 0)
                why = "a vertex has no bone";
        }
        if (why) {
            LogMessage(
                &g_Log, "Error: mesh %u of object %s is not skinned: %s\n", unsigned(k), objectName.c_str(), why);
            continue;
        }

        // Normals need the inverse transpose to stay perpendicular under uneven scale. With x
        // doubled, the surface direction (1, -1, 0) becomes (2, -1, 0) and the normal (1, 1, 0)
        // becomes (0.5, 1, 0), whose dot product is still 0.
        D3DXMATRIX W = object->GetWorldMatrix(), N, inverse;
        D3DXMatrixInverse(&inverse, nullptr, &W);
        D3DXMatrixTranspose(&N, &inverse);
        // The records name their mesh: meshes left unskinned before it
        // must not make it skin another mesh, nor find its count changed
        // and set up again at every frame.
        SkinMesh& skin = skinRecords.emplace_back();
        skin.mesh = k;
        // Two or three texture sets need the 16 extra bytes of the larger record. With two sets
        // the last pair stays zero.
        skin.stride = layout.texCoordCount < 2 ? 64 : 80;
        skin.records.Assign(size_t(vertexCount) * uint32_t(skin.stride));
        // The bind-pose tangent frames, turned into world space like the normals.
        const uint8_t* tangentSource = nullptr;
        if (const VertexBufferPtr& stream = mesh->GetTangentBuffer(mesh->UsesSmoothNormals());
            stream && stream->GetSize() >= size_t(vertexCount) * 32)
            tangentSource = static_cast<const uint8_t*>(stream->GetData(false));
        if (tangentSource)
            skin.tangents.Assign(size_t(vertexCount) * 32);

        std::vector<uint8_t> converted;
        // The kernels write both extra pairs for a large record, 48 bytes a vertex, while a mesh
        // with two sets has a stride of 40. Each vertex would run 8 bytes into the next, so such a
        // mesh is given a third set of zeros.
        bool toThreeSets = layout.texCoordCount == 2;
        if (toThreeSets)
            converted.assign(size_t(vertexCount) * 48, 0);
        for (uint32_t j = 0; j < vertexCount; ++j) {
            const uint8_t* in = source.data() + size_t(j) * mesh->GetStride();
            uint8_t* rec = skin.records.Get() + size_t(j) * uint32_t(skin.stride);
            Skinning::SkinRecord r {};
            D3DXVECTOR3 position, normal, out;
            std::memcpy(&position, in, 12);
            std::memcpy(&normal, in + layout.normalOffset, 12);
            // Records hold world-space positions because the bone offsets are inverses of world
            // matrices.
            D3DXVec3TransformCoord(&out, &position, &W);
            r.position[0] = out.x, r.position[1] = out.y, r.position[2] = out.z, r.position[3] = 1.0f;
            D3DXVec3TransformNormal(&out, &normal, &N);
            r.normal[0] = out.x, r.normal[1] = out.y, r.normal[2] = out.z, r.normal[3] = 0.0f;
            const BlendRecord& b = blend[j];
            r.weights[0] = b.weight0, r.weights[1] = b.weight1, r.weights[2] = b.weight2;
            // The fourth weight is the remainder even when its slot is unused: weights 0.5, 0.3
            // and 0 with two bones leave 0.2 here that the kernel does not read, and its division
            // by 0.8 makes up for it.
            r.weights[3] = 1.0f - (b.weight0 + b.weight1 + b.weight2);
            for (int i = 0; i < 4; ++i) {
                r.indices[i] = b.index[i];
                if (b.index[i] != 255) {
                    ++r.count;
                    // Index 20 needs 21 entries, whether or not its bone is found later; a new
                    // entry without a bone is an identity and leaves its vertices in the bind
                    // pose.
                    paletteNeeded = std::max(paletteNeeded, size_t(b.index[i]) + 1);
                }
            }
            float sum = r.weights[0] + r.weights[1] + r.weights[2] + r.weights[3];
            if (sum != 0.0f) {
                float e = 1.0f / sum;
                // One Newton step sharpens the reciprocal: for a sum of 4, an estimate of 0.24
                // becomes 0.48 - 0.2304 = 0.2496.
                e = 2.0f * e - e * e * sum;
                for (float& w : r.weights)
                    w *= e;
            }
            std::memcpy(r.uv0, in + layout.texCoordOffsets[0], 8);
            std::memcpy(rec, &r, sizeof r);
            // Bytes 64 and 72 are where WriteTail expects the second and third pair.
            if (layout.texCoordCount > 1)
                std::memcpy(rec + 64, in + layout.texCoordOffsets[1], 8);
            if (layout.texCoordCount > 2)
                std::memcpy(rec + 72, in + layout.texCoordOffsets[2], 8);
            for (int half = 0; tangentSource && half < 2; ++half) {
                D3DXVECTOR3 axis;
                // Three of the four floats are read and written; the fourth stays zero from
                // Assign.
                std::memcpy(&axis, tangentSource + size_t(j) * 32 + size_t(half) * 16, 12);
                D3DXVec3TransformNormal(&out, &axis, &N);
                std::memcpy(skin.tangents.Get() + size_t(j) * 32 + size_t(half) * 16, &out, 12);
            }
            if (toThreeSets) {
                uint8_t* v = converted.data() + size_t(j) * 48;
                // One copy takes position and normal together, which IsSkinnableLayout has made
                // sure lie in the first 24 bytes.
                std::memcpy(v, in, 24);
                std::memcpy(v + 24, in + layout.texCoordOffsets[0], 8);
                std::memcpy(v + 32, in + layout.texCoordOffsets[1], 8);
            }
        }
        if (toThreeSets) {
            char tag[32];
            std::snprintf(tag, sizeof tag, "mesh%02u_skeletal", unsigned(k));
            VertexBufferPtr buffer = CVertexBufferManager::GetInstance()->CreateBuffer(UINT(converted.size()),
                D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
                objectName + tag);
            if (buffer) {
                if (void* d = buffer->GetData(true))
                    std::memcpy(d, converted.data(), converted.size());
                mesh->vertexBuffer = buffer;
            }
            // Format, stride and data change together with the buffer: Apply passes the stride to
            // the kernel, and a later SetUp reads the data by it, then finding three sets and
            // converting nothing. The data go into a new vector, so other holders of the old one
            // are unaffected.
            mesh->fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3;
            mesh->stride = 48;
            mesh->vertexData = std::make_shared<std::vector<uint8_t>>(std::move(converted));
        }
    }
    // Has to wait until the records of all meshes have raised paletteNeeded.
    ResizeBones(boneTable, palette, paletteNeeded);
    // The bones of the first skinned mesh drive the palette of every mesh.
    Mesh* first = object->GetMesh(skinRecords.empty() ? 0 : skinRecords.front().mesh);
    if (!first)
        return;
    // With no mesh skinned, the bones of mesh 0 are bound all the same.
    for (size_t b = 0; b < first->GetBoneCount(); ++b) {
        const MeshBone& bone = first->GetBone(b);
        Object* boneObject = scene ? scene->FindObject(bone.name, OBJECT_TYPE_PLAIN) : nullptr;
        // The slot of a missing bone stays empty, and its palette entry keeps the value it had.
        if (!boneObject) {
            LogMessage(&g_Log, "Error: can't find bone object %s\n", bone.name.c_str());
            continue;
        }
        AddBone(boneObject, bone.index);
    }
}

// Binds an object to a palette slot and takes its present world matrix as the bind pose, so the
// bone must stand in that pose when this is called.
void SkeletalAnimationModifierSSE::AddBone(Object* bone, int index)
{
    // The low byte alone counts: 260 means slot 4, and -1 means 255.
    uint8_t slot = uint8_t(index & 0xFF);
    if (!bone || slot >= Skinning::PaletteSize)
        return;
    // Geometry used as a bone is hidden, even when its slot turns out to be taken below.
    if (bone->GetType() == OBJECT_TYPE_GEOMETRY)
        static_cast<GeomObject*>(bone)->SetVisible(false, false);
    if (slot >= boneTable.size())
        ResizeBones(boneTable, palette, size_t(slot) + 1);
    // The first bone of a slot stays; a second one is logged and dropped.
    if (boneTable[slot].object) {
        LogMessage(&g_Log, "Error: bone %s with index %i is already present!\n", bone->GetName().c_str(), int(slot));
        return;
    }
    // One past the highest slot bound so far. RemoveBone does not lower it, so Apply must allow
    // for empty slots below it.
    boneCount = std::max(boneCount, int32_t(slot) + 1);
    D3DXMatrixInverse(&boneTable[slot].offset, nullptr, &bone->GetWorldMatrix());
    boneTable[slot].object = bone;
}

// Empties the slot, which AddBone can then fill again. The palette entry stays, so vertices
// weighted to the bone hold its last pose instead of following it.
void SkeletalAnimationModifierSSE::RemoveBone(int index)
{
    uint8_t slot = uint8_t(index & 0xFF);
    if (slot < boneTable.size())
        boneTable[slot].object = nullptr;
}
