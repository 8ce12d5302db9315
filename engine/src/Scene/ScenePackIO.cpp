#include "ScenePackIO.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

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

uint64_t ScenePackHeapLimit(uint64_t packBytes)
{
    return std::min<uint64_t>(6 * packBytes + (uint64_t(64) << 20), uint64_t(2) << 30);
}

bool MeasureScenePack(
    google::protobuf::io::ZeroCopyInputStream* stream, uint64_t packBytes, ScenePackMeasure* measure, std::string* why)
{
    using google::protobuf::Descriptor;
    using google::protobuf::FieldDescriptor;
    using google::protobuf::internal::WireFormatLite;
    // Per element: the object, its slot in the repeated field (which
    // doubles as it grows) and the allocator's own words.
    constexpr uint64_t kSlotBytes = 2 * sizeof(void*) + 16;
    const uint64_t limit = ScenePackHeapLimit(packBytes);
    google::protobuf::io::CodedInputStream input(stream);
    input.SetTotalBytesLimit(kScenePackByteLimit);
    std::unordered_map<const Descriptor*, std::pair<uint64_t, uint64_t>> kinds; // size, heap taken
    auto messageSize = [&](const Descriptor* type) -> std::pair<uint64_t, uint64_t>& {
        auto [it, added] = kinds.try_emplace(type, 0, 0);
        if (added)
            it->second.first
                = uint64_t(google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->SpaceUsedLong());
        return it->second;
    };
    struct Level {
        const Descriptor* type;
        google::protobuf::io::CodedInputStream::Limit limit;
    };
    // Only the pack's own message fields are entered: the levels are no
    // deeper than its messages nest.
    std::vector<Level> levels;
    const Descriptor* type = ScenePack::Scene::descriptor();
    measure->heapBytes += messageSize(type).first;
    const Descriptor* heaviest = nullptr;
    bool within = true;
    while (within) {
        if (!levels.empty() && input.BytesUntilLimit() == 0) {
            input.PopLimit(levels.back().limit);
            type = levels.back().type;
            levels.pop_back();
            continue;
        }
        const uint32_t tag = input.ReadTag();
        if (tag == 0)
            break;
        const FieldDescriptor* field = type->FindFieldByNumber(WireFormatLite::GetTagFieldNumber(tag));
        const auto wireType = WireFormatLite::GetTagWireType(tag);
        uint64_t taken = 0;
        const Descriptor* kind = type;
        if (field && wireType == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
            uint32_t length = 0;
            if (!input.ReadVarint32(&length))
                break;
            if (field->type() == FieldDescriptor::TYPE_MESSAGE) {
                kind = field->message_type();
                taken = messageSize(kind).first + kSlotBytes;
                levels.push_back({ type, input.PushLimit(int(std::min<uint32_t>(length, INT32_MAX))) });
                type = kind;
            } else {
                // A text, or packed numbers (no more than twice their bytes
                // as the field grows).
                taken = field->is_packable() ? 2 * uint64_t(length) : sizeof(std::string) + kSlotBytes + length;
                if (!input.Skip(int(std::min<uint32_t>(length, INT32_MAX))))
                    break;
            }
            ++measure->elements;
        } else if (field && field->type() == FieldDescriptor::TYPE_ENUM
            && wireType == WireFormatLite::WIRETYPE_VARINT) {
            // A number the enumeration does not name is kept as an unknown
            // field, an entry for each time it is given.
            uint64_t value = 0;
            if (!input.ReadVarint64(&value))
                break;
            if (!field->enum_type()->FindValueByNumber(int(int32_t(uint32_t(value)))))
                taken = 32;
        } else {
            const int start = input.CurrentPosition();
            if (!WireFormatLite::SkipField(&input, tag))
                break;
            const uint64_t skipped = uint64_t(input.CurrentPosition() - start);
            if (field && WireFormatLite::WireTypeForFieldType(WireFormatLite::FieldType(field->type())) == wireType)
                taken = field->is_repeated() ? 16 : 0;
            else if (wireType == WireFormatLite::WIRETYPE_LENGTH_DELIMITED)
                // Kept as an unknown field: an entry of its own, and a text
                // of its own on the heap with its bytes.
                taken = 32 + sizeof(std::string) + 32 + skipped;
            else
                // An entry of its own, and for a group up to an entry and a
                // text for every two bytes in it.
                taken = 32 + (wireType == WireFormatLite::WIRETYPE_START_GROUP ? 32 * skipped : skipped);
        }
        auto& entry = messageSize(kind);
        entry.second += taken;
        if (!heaviest || entry.second > kinds[heaviest].second)
            heaviest = kind;
        measure->heapBytes += taken;
        within = measure->heapBytes <= limit;
    }
    measure->bytes = uint64_t(input.CurrentPosition());
    if (heaviest)
        measure->heaviestKind = heaviest->name();
    if (within)
        return true;
    *why = "its " + std::to_string(measure->elements) + " messages and texts in the first "
        + std::to_string(measure->bytes) + " bytes would take more than " + std::to_string(limit >> 20)
        + " MiB to read (most for " + measure->heaviestKind + " messages), for " + std::to_string(packBytes) + " bytes";
    return false;
}

bool ParseScenePack(const void* data, int size, ScenePack::Scene* scene)
{
    {
        google::protobuf::io::ArrayInputStream bytes(data, std::max(size, 0));
        ScenePackMeasure measure;
        std::string why;
        if (!MeasureScenePack(&bytes, uint64_t(std::max(size, 0)), &measure, &why))
            return false;
    }
    google::protobuf::io::CodedInputStream input(static_cast<const uint8_t*>(data), size);
    input.SetTotalBytesLimit(kScenePackByteLimit);
    return ParseScenePackFrom(&input, scene);
}

bool ParseScenePackFrom(google::protobuf::io::CodedInputStream* input, ScenePack::Scene* scene)
{
    // The parser's own check of the required fields builds a message naming
    // every field missing, which for a pack of many small messages missing
    // one each is many times the pack's size: the fields are checked here
    // with a yes or no.
    return scene->ParsePartialFromCodedStream(input) && scene->IsInitialized();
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
