#include "ScenePackIO.h"

#include <google/protobuf/io/coded_stream.h>

#include <algorithm>
#include <cstring>
#include <new>

void ColorFromScenePack(D3DXCOLOR& out, const ScenePack::Color& color)
{
    out.r = color.r();
    out.g = color.g();
    out.b = color.b();
    out.a = color.a();
}

void MatrixFromScenePack(float out[16], const ScenePack::Matrix& matrix)
{
    const int n = std::min(matrix.values_size(), 16);
    for (int i = 0; i < n; ++i)
        out[i] = matrix.values(i);
}

bool CheckObjectProperties(const ScenePack::ObjectProperties& properties, std::string* why)
{
    // Names meet regular expressions (name patterns, loading hooks), whose
    // matcher recurses once per character.
    if (properties.name().size() > kMaxObjectNameLength) {
        *why = "its name is longer than " + std::to_string(kMaxObjectNameLength) + " characters";
        return false;
    }
    if (properties.matrixframe_size() == 0) {
        *why = "it has no key frame";
        return false;
    }
    for (const ScenePack::MatrixFrame& frame : properties.matrixframe())
        if (frame.matrix().values_size() < 16) {
            *why = "a key matrix has fewer than 16 values";
            return false;
        }
    return true;
}

std::string ShownObjectName(const std::string& name)
{
    return name.size() > 64 ? name.substr(0, 64) + "..." : name;
}

bool ParseScenePack(const void* data, int size, ScenePack::Scene* scene)
{
    google::protobuf::io::CodedInputStream input(static_cast<const uint8_t*>(data), size);
    input.SetTotalBytesLimit(kScenePackByteLimit);
    return scene->ParseFromCodedStream(&input);
}

StorageFileInputStream::StorageFileInputStream(Storage::IStorageFile* storageFile)
    : file(storageFile)
    // A small pack needs no 10 MiB to clear and give back.
    , capacity(std::clamp<int64_t>(storageFile->GetSize(), 1, kBufferSize))
    , buffer(static_cast<uint8_t*>(::operator new(size_t(capacity), std::align_val_t(32))))
    , remaining(std::max(0, storageFile->GetSize()))
{
    std::memset(buffer, 0, size_t(capacity));
}

StorageFileInputStream::~StorageFileInputStream()
{
    ::operator delete(buffer, std::align_val_t(32));
}

bool StorageFileInputStream::Next(const void** data, int* size)
{
    if (remaining <= 0)
        return false;
    const int n = int(std::min<int64_t>(capacity, remaining));
    // A short read ends the stream: the parser must not see stale bytes.
    if (!file->Read(buffer, n)) {
        remaining = 0;
        return false;
    }
    *data = buffer;
    *size = n;
    position += n;
    remaining -= n;
    return true;
}

void StorageFileInputStream::BackUp(int count)
{
    file->Seek(file->Tell() - count);
    position -= count;
    remaining += count;
}

bool StorageFileInputStream::Skip(int count)
{
    if (count >= remaining)
        return false;
    file->Seek(file->Tell() + count);
    position += count;
    remaining -= count;
    return true;
}
