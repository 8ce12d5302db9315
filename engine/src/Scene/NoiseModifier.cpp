/*
 * Moves objects and vertices with noise. CNoiseCoord turns clocks and an input point into three
 * noise values, and the translation, rotation and scaling modifiers apply these to an object's
 * world matrix. MaxNoiseModifier and VertexJitterModifier work on vertices instead: on first use
 * they record rest positions, and later calls write displaced positions into the vertex buffers.
 * The modifiers read timers, so the amount of change follows the clock and not just the number of
 * calls.
 */
#include <Engine/Camera.h>
#include <Engine/GeomObject.h>
#include <Engine/MathUtils.h>
#include <Engine/Mesh.h>
#include <Engine/NoiseModifier.h>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

constexpr float Epsilon = 1.1920929e-7f;
// Strengths up to this size do not switch a channel on.
constexpr float ChannelThreshold = 1e-6f;

// Shared by all CNoiseCoord objects: the reference GetNoise returns holds until the next call on
// any of them, which is why the modifiers copy it.
D3DXVECTOR3 s_NoiseResult;

} // namespace

// FLT_MIN in phaseInUse marks that GetNoise has yet to take over the phase.
CNoiseCoord::CNoiseCoord()
    : clocks { CLocalTimer(1.0f, 0.0f, GetGlobalTimer()), CLocalTimer(1.0f, 0.0f, GetGlobalTimer()),
        CLocalTimer(1.0f, 0.0f, GetGlobalTimer()) }
    , phaseInUse(FLT_MIN, FLT_MIN, FLT_MIN)
    , fadeClock(1.0f, 0.0f, GetGlobalTimer())
{
}

void CNoiseCoord::SetFrequency(float x, float y, float z)
{
    clocks[0].SetSpeed(x);
    clocks[1].SetSpeed(y);
    clocks[2].SetSpeed(z);
}

D3DXVECTOR3 CNoiseCoord::GetFrequency()
{
    return D3DXVECTOR3(float(clocks[0].GetSpeed()), float(clocks[1].GetSpeed()), float(clocks[2].GetSpeed()));
}

// Selects signed noise, which swings around zero: strength 2 turns noise 0.5 into 1. Channels are
// switched on here but not off, so a later strength of 0 leaves a channel running with a zero
// result.
void CNoiseCoord::SetStrength(float x, float y, float z)
{
    isSigned = true;
    rangeMode = false;
    maximum = D3DXVECTOR3(x, y, z);
    const float values[3] = { x, y, z };
    for (int c = 0; c < 3; ++c)
        if (std::fabs(values[c]) > ChannelThreshold)
            channelOn[c] = true;
}

void CNoiseCoord::SetStrength(float v)
{
    isSigned = true;
    rangeMode = false;
    maximum = D3DXVECTOR3(v, v, v);
    if (std::fabs(v) > ChannelThreshold)
        channelOn[0] = channelOn[1] = channelOn[2] = true;
}

// Selects noise mapped to a range, where -1 gives atZero and +1 gives atOne. With atZero 1 and
// atOne 3, noise 0 becomes 0.5 and then 2.
void CNoiseCoord::SetRange(const D3DXVECTOR3& atOne, const D3DXVECTOR3& atZero)
{
    isSigned = false;
    rangeMode = true;
    maximum = atOne;
    minimum = atZero;
    const float one[3] = { atOne.x, atOne.y, atOne.z };
    const float zero[3] = { atZero.x, atZero.y, atZero.z };
    for (int c = 0; c < 3; ++c)
        if (std::fabs(one[c]) > ChannelThreshold || std::fabs(zero[c]) > ChannelThreshold)
            channelOn[c] = true;
}

// Starts from the current factor, so a new fade takes over smoothly from an unfinished one. The
// clock runs at 1/duration and reaches 1 at the end; a duration of 4 gives speed 0.25. Very short
// durations jump, which avoids dividing by zero.
void CNoiseCoord::FadeTo(float target, float duration)
{
    if (duration < Epsilon) {
        fadeFactor = target;
        fading = false;
        return;
    }
    fadeSource = fadeFactor;
    fadeTarget = target;
    fading = true;
    fadeClock.SetTime(0.0f);
    fadeClock.SetSpeed(1.0f / duration);
}

const D3DXVECTOR3& CNoiseCoord::GetNoise()
{
    // The phase is taken over once, at the first call; later changes to it do not disturb running
    // noise.
    if (phaseInUse.x == FLT_MIN)
        phaseInUse = phase;
    float tx = float(clocks[0].GetTime());
    float ty = float(clocks[1].GetTime());
    float tz = float(clocks[2].GetTime());
    D3DXVECTOR3 P(input.x * scale.x, input.y * scale.y, input.z * scale.z);
    float n[3] = { 0.0f, 0.0f, 0.0f };
    // Time takes a different argument in each channel, and the channel's own coordinate is left
    // out. The three values thus come from different slices of one noise function.
    if (channelOn[0])
        n[0] = PerlinNoise3(P.y, P.z, tx + phaseInUse.x);
    if (channelOn[1])
        n[1] = PerlinNoise3(P.x, ty + phaseInUse.y, P.z);
    if (channelOn[2])
        n[2] = PerlinNoise3(tz + phaseInUse.z, P.x, P.y);
    if (!isSigned)
        for (float& v : n)
            v = (v + 1.0f) * 0.5f;
    const float lo[3] = { minimum.x, minimum.y, minimum.z };
    const float hi[3] = { maximum.x, maximum.y, maximum.z };
    for (int c = 0; c < 3; ++c) {
        if (!channelOn[c])
            continue;
        n[c] = rangeMode ? (hi[c] - lo[c]) * n[c] + lo[c] : n[c] * hi[c];
    }
    // The factor moves only when noise is asked for. A fade from 1 to 0 has the factor 0.75 at t =
    // 0.25.
    if (fading) {
        float t = float(fadeClock.GetTime());
        if (t < 1.0f) {
            fadeFactor = t * (fadeTarget - fadeSource) + fadeSource;
        } else {
            fading = false;
            fadeFactor = fadeTarget;
        }
    }
    s_NoiseResult = D3DXVECTOR3(n[0], n[1], n[2]) * fadeFactor;
    return s_NoiseResult;
}

// Multiplying on the right shifts along world axes. The shift is added to the matrix as it stands,
// so offsets pile up unless the matrix is set anew between calls.
void CNoiseTranslation::Apply(Object* object)
{
    const D3DXVECTOR3 n = GetNoise();
    D3DXMATRIX shift;
    D3DXMatrixTranslation(&shift, n.x, n.y, n.z);
    D3DXMATRIX world = object->GetWorldMatrix() * shift;
    object->SetWorldMatrix(world);
    if (object->IsStatic())
        object->MakeDynamic();
}

// The object's position is the noise input, so objects in different places turn differently. The
// turns stand left of the matrix and act first, about the object's own origin: y, then x, then z,
// in radians.
void CNoiseRotation::Apply(Object* object)
{
    const D3DXMATRIX& current = object->GetWorldMatrix();
    SetInput(D3DXVECTOR3(current._41, current._42, current._43));
    const D3DXVECTOR3 n = GetNoise();
    D3DXMATRIX ry, rx, rz;
    D3DXMatrixIdentity(&ry);
    D3DXMatrixIdentity(&rx);
    D3DXMatrixIdentity(&rz);
    if (std::fabs(n.y) > Epsilon)
        D3DXMatrixRotationY(&ry, n.y);
    if (std::fabs(n.x) > Epsilon)
        D3DXMatrixRotationX(&rx, n.x);
    if (std::fabs(n.z) > Epsilon)
        D3DXMatrixRotationZ(&rz, n.z);
    D3DXMATRIX world = ry * rx * rz * current;
    object->SetWorldMatrix(world);
    if (object->IsStatic())
        object->MakeDynamic();
}

// The noise is the factor itself, not an addition to 1. A range from 0.8 to 1.2 keeps the size
// near normal: noise 0 gives 1.0 at full fade.
void CNoiseScaling::Apply(Object* object)
{
    const D3DXVECTOR3 n = GetNoise();
    D3DXMATRIX scaling;
    D3DXMatrixScaling(&scaling, n.x, n.y, n.z);
    D3DXMATRIX world = scaling * object->GetWorldMatrix();
    object->SetWorldMatrix(world);
    if (object->IsStatic())
        object->MakeDynamic();
}

MaxNoiseModifier::MaxNoiseModifier()
    : clock(1.0f, 0.0f, GetGlobalTimer())
{
}

// A new phase offset or falloff makes the next Apply capture again; the other values take effect
// without that.
void MaxNoiseModifier::SetParameters(
    float scaleValue, float speedValue, float phaseOffsetValue, const D3DXVECTOR3& strengthValue, bool falloffValue)
{
    if (phaseOffsetValue != phaseOffset || falloffValue != falloff)
        captured = false;
    scale = scaleValue;
    speed = speedValue;
    phaseOffset = phaseOffsetValue;
    strength = strengthValue;
    falloff = falloffValue;
}

// Gathers pointers to the vertex positions once and reuses them in later captures. They point into
// buffer memory, so they hold only while the mesh keeps that buffer. A skipped mesh leaves an
// empty list, which keeps the indices of lists and meshes in step.
void MaxNoiseModifier::Capture(GeomObject* object)
{
    captured = true;
    size_t meshCount = object->GetMeshCount();
    if (vertexPointers.empty()) {
        vertexPointers.resize(meshCount);
        for (size_t m = 0; m < meshCount; ++m) {
            Mesh* mesh = object->GetMesh(m);
            if (!mesh)
                continue;
            // Has to come before GetData, since it may replace the buffer.
            mesh->SetVertexBufferUsage(mesh->GetVertexBufferUsage() | D3DUSAGE_DYNAMIC);
            const VertexBufferPtr& buffer = mesh->GetManagedVertexBuffer();
            if (!buffer)
                continue;
            auto* data = static_cast<uint8_t*>(buffer->GetData(false));
            UINT stride = mesh->GetStride();
            uint32_t count = mesh->GetVertexCount32();
            if (!data || stride < 12 || size_t(count) * stride > buffer->GetSize())
                continue;
            for (uint32_t v = 0; v < count; ++v)
                vertexPointers[m].push_back(reinterpret_cast<float*>(data + size_t(v) * stride));
        }
    }
    rest.assign(vertexPointers.size(), {});
    for (size_t m = 0; m < vertexPointers.size(); ++m) {
        float largest = 0.0f;
        for (float* p : vertexPointers[m]) {
            RestRecord r { p[0], p[1], p[2], 0.0f, 1.0f };
            if (falloff) {
                r.distance = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
                largest = std::fmax(largest, r.distance);
            }
            rest[m].push_back(r);
        }
        if (falloff)
            for (RestRecord& r : rest[m]) {
                // Squaring keeps the middle calm: a vertex at half the largest distance gets a
                // weight of 0.25.
                float q = largest > 0.0f ? r.distance / largest : 0.0f;
                r.weight = q * q;
            }
    }
}

void MaxNoiseModifier::Apply(Object* object)
{
    if (object->GetType() != OBJECT_TYPE_GEOMETRY)
        return;
    auto* geometry = static_cast<GeomObject*>(object);
    if (!captured)
        Capture(geometry);
    double t = clock.GetTime();
    // A second call at the same clock time does nothing, so the phase advances once.
    if (std::fabs(lastClockTime - t) < 1.1920928955078125e-7)
        return;
    // Summing the steps, instead of multiplying the time by speed, lets speed change without a
    // jump in the noise.
    phase += float(clock.GetFrameDelta()) * speed;
    lastClockTime = t;
    float a = 1.0f;
    if (cameraFade) {
        Camera* camera = Object::GetRenderCamera();
        if (!camera)
            return;
        const D3DXMATRIX& ow = object->GetWorldMatrix();
        const D3DXMATRIX& cw = camera->GetWorldMatrix();
        D3DXVECTOR3 d3(ow._41 - cw._41, ow._42 - cw._42, ow._43 - cw._43);
        float d = D3DXVec3Length(&d3);
        // Full strength up to fadeNear, then a linear drop: with 10 and 30, a distance of 25 gives
        // 0.25. From fadeFar on the vertices keep their last written positions.
        if (d > fadeNear) {
            if (d >= fadeFar)
                return;
            a = (fadeFar - d) / (fadeFar - fadeNear);
        }
    }
    driftOffset += driftSpeed * driftDirection;
    float T = phase + phaseOffset;
    for (size_t m = 0; m < vertexPointers.size() && m < rest.size(); ++m) {
        Mesh* mesh = geometry->GetMesh(m);
        if (!mesh || !mesh->GetManagedVertexBuffer())
            continue;
        // Called for its effect on the buffer; the writes go through the pointers that Capture
        // stored.
        mesh->GetManagedVertexBuffer()->GetData(true);
        for (size_t v = 0; v < vertexPointers[m].size(); ++v) {
            const RestRecord& r = rest[m][v];
            float X = scale * r.x + driftOffset.x, Y = scale * r.y + driftOffset.y, Z = scale * r.z + driftOffset.z;
            float k = a * (falloff ? r.weight : 1.0f);
            float* p = vertexPointers[m][v];
            // Starts from the rest position, so displacements do not add up. Vertices of a mesh
            // with equal rest positions get equal offsets, which keeps seams closed.
            p[0] = r.x + PerlinNoise3(Y, Z, T) * strength.x * k;
            p[1] = r.y + PerlinNoise3(X, Z, T) * strength.y * k;
            p[2] = r.z + PerlinNoise3(X, Y, T) * strength.z * k;
        }
    }
}

// One clock for all jitter modifiers, made at the first call.
CLocalTimer& VertexJitterModifier::GetClock()
{
    static CLocalTimer clock(1.0f, 0.0f, GetGlobalTimer());
    return clock;
}

// Swings each coordinate between random targets on alternate sides of its rest value. The first
// call records rest positions from the mesh's own vertex data; later calls continue from the
// positions in the buffer, so these must survive between calls.
void VertexJitterModifier::Apply(Object* object)
{
    if (object->GetType() != OBJECT_TYPE_GEOMETRY)
        return;
    auto* geometry = static_cast<GeomObject*>(object);
    if (!captured) {
        const float* origin = object->GetLocalPosition();
        rest.assign(geometry->GetMeshCount(), {});
        swings.assign(geometry->GetMeshCount(), {});
        for (size_t m = 0; m < geometry->GetMeshCount(); ++m) {
            Mesh* mesh = geometry->GetMesh(m);
            if (!mesh)
                continue;
            const std::vector<uint8_t>& data = mesh->GetVertexData();
            UINT stride = mesh->GetStride();
            uint32_t count = mesh->GetVertexCount32();
            if (stride < 12 || data.size() < size_t(count) * stride)
                continue;
            float largest = 0.0f;
            for (uint32_t v = 0; v < count; ++v) {
                RestRecord r {};
                std::memcpy(&r.x, data.data() + size_t(v) * stride, 12);
                float dx = r.x - origin[0], dy = r.y - origin[1], dz = r.z - origin[2];
                r.distance = std::sqrt(dx * dx + dy * dy + dz * dz);
                largest = std::fmax(largest, r.distance);
                rest[m].push_back(r);
            }
            // Grows linearly with the distance from the object's local position and scales both
            // reach and speed, so a vertex at that point gets no swing.
            for (RestRecord& r : rest[m])
                r.weight = largest > 0.0f ? r.distance / largest : 0.0f;
            swings[m].resize(count);
        }
        captured = true;
    }
    // Whole milliseconds, so speeds are in units per millisecond.
    const int32_t now = int32_t(GetClock().GetTime() * 1000.0);
    const float amin[3] = { amplitudeMin.x, amplitudeMin.y, amplitudeMin.z };
    const float amax[3] = { amplitudeMax.x, amplitudeMax.y, amplitudeMax.z };
    const float vmin[3] = { speedMin.x, speedMin.y, speedMin.z };
    const float vmax[3] = { speedMax.x, speedMax.y, speedMax.z };
    for (size_t m = 0; m < rest.size() && m < geometry->GetMeshCount(); ++m) {
        Mesh* mesh = geometry->GetMesh(m);
        if (!mesh || !mesh->GetManagedVertexBuffer() || rest[m].empty())
            continue;
        auto* data = static_cast<uint8_t*>(mesh->GetManagedVertexBuffer()->GetData(true));
        UINT stride = mesh->GetStride();
        if (!data || size_t(rest[m].size()) * stride > mesh->GetManagedVertexBuffer()->GetSize())
            continue;
        for (size_t v = 0; v < rest[m].size(); ++v) {
            float* position = reinterpret_cast<float*>(data + v * stride);
            const RestRecord& r = rest[m][v];
            const float restValue[3] = { r.x, r.y, r.z };
            SwingState& s = swings[m][v];
            for (int c = 0; c < 3; ++c) {
                if (!channelOn[c])
                    continue;
                float o = s.offset[c];
                float sign = o < 0.0f ? -1.0f : 1.0f;
                float value = position[c] + float(now - s.lastTime[c]) * sign * s.speed[c];
                s.lastTime[c] = now;
                float remaining = o + restValue[c] - value;
                float remainingSign = remaining < 0.0f ? -1.0f : 1.0f;
                // A changed sign means the target was passed. With rest 10 and offset 0.5, a value
                // of 10.52 leaves -0.02, so it is set to 10.5 and a new swing begins.
                if (remainingSign != sign) {
                    value = restValue[c] + o;
                    float k = o < 0.0f ? 1.0f : -1.0f;
                    // The factor k turns the next swing to the other side. Amplitudes 0.2 to 0.6,
                    // a random 0.5 and weight 0.5 give 0.4 * -1 * 0.5 = -0.2 after a positive
                    // offset.
                    s.offset[c] = (RandomFloat(0.0f, 1.0f) * (amax[c] - amin[c]) + amin[c]) * k * r.weight;
                    s.speed[c] = (RandomFloat(0.0f, 1.0f) * (vmax[c] - vmin[c]) + vmin[c]) * r.weight;
                }
                position[c] = value;
            }
        }
    }
}
