/*
 * Checks the scene-pack messages and their reader at three levels: the schema's descriptor, round
 * trips through the wire format, and bytes put together by hand. FullScene builds one filled
 * scene, and each round-trip case either uses it whole or copies one message out of it. The
 * hand-made packs come from Varint, Key and Delimited, which build on one another, often joined to
 * the output of Serialize. Since Serialize also writes messages that lack required fields, a parse
 * that reports failure can be tested together with what it read before failing.
 */
#include "SceneTestSupport.h"

#include "Scene/ScenePackIO.h"

#include <google/protobuf/util/message_differencer.h>

#include <functional>

namespace {

using namespace scene_test;

// Every message of the schema, filled with every field, survives a round
// trip through the wire format.
struct RoundTripCase {
    const char* name;
    // A factory instead of a finished message, because test parameters are copied and a unique_ptr
    // is not copyable. Each call builds a new message that the caller owns.
    std::function<std::unique_ptr<google::protobuf::Message>()> make;
};

// Returns the base type so that the function itself fits RoundTripCase::make; callers that need
// the scene cast it back. The cases below index entry 0 of its repeated fields, so each list they
// pick from must keep at least one entry.
std::unique_ptr<google::protobuf::Message> FullScene()
{
    auto s = std::make_unique<ScenePack::Scene>();
    auto* image = s->add_textureimage();
    image->set_name("a.jpg");
    // The length is given because the third byte is zero: a string built from the bare literal
    // would end after two bytes.
    image->set_data(std::string("\xFF\xD8\x00\x01", 4));
    auto* m = s->add_material();
    SetMaterial(m, "Mat", 0.5f, 0.25f, 1.0f);
    m->set_alpharef(128);
    m->set_metadata("{\"diffuseMixMode\":\"ADD\"}");
    auto* t = m->add_texturemap();
    t->set_typename_("Diffuse");
    t->set_addressmodes(0x14);
    t->set_texcoordchannel(1);
    t->set_width(256);
    t->set_height(128);
    t->add_texture("a.jpg");
    t->add_texture("b.jpg");
    t->set_metadata("x");
    // The half size must be above zero here, or AddGeomObject adds no mesh frame and the bone
    // below has no mesh 0 to go into.
    AddGeomObject(s.get(), "Box", "", 1, 2, 3, 1.0f, "Mat");
    auto* g = s->mutable_geomobject(0);
    g->mutable_object()->set_animtimestart(-5);
    g->mutable_object()->set_animtimeend(1000);
    g->mutable_object()->set_metadata("{}");
    auto* bone = g->mutable_meshframe(0)->mutable_mesh(0)->add_bone();
    bone->set_name("Bone");
    // 300 does not fit in eight bits: cut to a byte it would come back as 44.
    bone->set_index(300);
    g->mutable_meshframe(0)->mutable_mesh(0)->set_metadata("m");
    auto* l = s->add_light();
    SetObject(l->mutable_object(), "Lamp");
    l->set_type(ScenePack::Light::SPOT);
    SetColor(l->mutable_diffuse(), 1, 1, 1, 1);
    SetColor(l->mutable_specular(), 1, 1, 1, 1);
    SetColor(l->mutable_ambient(), 0, 0, 0, 1);
    l->set_range(500);
    l->set_falloff(1);
    l->set_attenconst(1);
    l->set_attenlinear(0.1f);
    l->set_attenquad(0.01f);
    l->set_theta(0.5f);
    l->set_phi(1.0f);
    l->add_excludedobject("Box");
    AddCamera(s.get(), "Cam", 0, -10, 0);
    SetColor(s->mutable_environment()->mutable_ambient(), 0.2f, 0.2f, 0.2f, 0.5f);
    s->mutable_environment()->add_ambientexcludedobject("Box");
    s->set_metadata("meta");
    return s;
}

class ScenePackRoundTrip : public ::testing::TestWithParam<RoundTripCase> { };

TEST_P(ScenePackRoundTrip, SerializedAndParsedBackUnchanged)
{
    auto original = GetParam().make();
    // Serialize would write an incomplete message without complaint, so a required field left out
    // of FullScene is reported here by name, before the parse fails for the same reason.
    ASSERT_TRUE(original->IsInitialized()) << original->InitializationErrorString();
    // New() gives an empty message of the same concrete type, so the test body needs no knowledge
    // of which message it holds.
    auto parsed = std::unique_ptr<google::protobuf::Message>(original->New());
    ASSERT_TRUE(parsed->ParseFromString(Serialize(*original)));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*original, *parsed));
}

// Wraps a picker in a factory. T has to be named at the call, since it cannot be deduced from a
// lambda passed where a std::function is expected.
template <typename T> RoundTripCase SubMessage(const char* name, std::function<const T&(const ScenePack::Scene&)> pick)
{
    return { name, [pick] {
                auto full = FullScene();
                // The picked message lives inside the scene, which is destroyed when this factory
                // returns, so a copy is handed out instead of a reference.
                return std::unique_ptr<google::protobuf::Message>(
                    new T(pick(static_cast<const ScenePack::Scene&>(*full))));
            } };
}

// The names become part of the test names, so they must be unique and hold only characters that
// googletest accepts there.
INSTANTIATE_TEST_SUITE_P(Messages, ScenePackRoundTrip,
    ::testing::Values(RoundTripCase { "Scene", FullScene },
        SubMessage<ScenePack::Environment>(
            "Environment", [](const auto& s) -> const auto& { return s.environment(); }),
        SubMessage<ScenePack::Material>(
            "Material", [](const auto& s) -> const auto& { return s.material(0); }),
        SubMessage<ScenePack::TextureMap>(
            "TextureMap", [](const auto& s) -> const auto& { return s.material(0).texturemap(0); }),
        SubMessage<ScenePack::TextureImage>(
            "TextureImage", [](const auto& s) -> const auto& { return s.textureimage(0); }),
        SubMessage<ScenePack::GeomObject>(
            "GeomObject", [](const auto& s) -> const auto& { return s.geomobject(0); }),
        SubMessage<ScenePack::Matrix>(
            "Matrix", [](const auto& s) -> const auto& { return s.camera(0).projectionmatrix(); }),
        SubMessage<ScenePack::ObjectProperties>(
            "ObjectProperties", [](const auto& s) -> const auto& { return s.geomobject(0).object(); }),
        SubMessage<ScenePack::MatrixFrame>(
            "MatrixFrame", [](const auto& s) -> const auto& { return s.geomobject(0).object().matrixframe(0); }),
        SubMessage<ScenePack::MeshFrame>(
            "MeshFrame", [](const auto& s) -> const auto& { return s.geomobject(0).meshframe(0); }),
        SubMessage<ScenePack::Mesh>(
            "Mesh", [](const auto& s) -> const auto& { return s.geomobject(0).meshframe(0).mesh(0); }),
        SubMessage<ScenePack::Bone>(
            "Bone", [](const auto& s) -> const auto& { return s.geomobject(0).meshframe(0).mesh(0).bone(0); }),
        SubMessage<ScenePack::Light>(
            "Light", [](const auto& s) -> const auto& { return s.light(0); }),
        SubMessage<ScenePack::Camera>(
            "Camera", [](const auto& s) -> const auto& { return s.camera(0); }),
        SubMessage<ScenePack::Color>(
            "Color", [](const auto& s) -> const auto& { return s.material(0).diffuse(); })),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScenePackSchema, FifteenMessagesInOrderWithTheirFieldNumbers)
{
    const google::protobuf::FileDescriptor* file = ScenePack::Scene::descriptor()->file();
    const char* names[] = { "Scene", "Environment", "Material", "TextureMap", "TextureImage", "GeomObject", "Matrix",
        "ObjectProperties", "MatrixFrame", "MeshFrame", "Mesh", "Bone", "Light", "Camera", "Color" };
    // Asserted, not expected: the loop below asks for indices up to 14, which must exist.
    ASSERT_EQ(file->message_type_count(), 15);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(file->message_type(i)->name(), names[i]);
    EXPECT_EQ(file->package(), "ScenePack");
    // Number 2 is a gap in the schema; the unknown-field test below relies on it.
    EXPECT_EQ(ScenePack::GeomObject::descriptor()->FindFieldByNumber(2), nullptr);
    EXPECT_EQ(ScenePack::GeomObject::descriptor()->FindFieldByName("meshFrame")->number(), 3);
    // Unpacked, each value is written with its own key, so sixteen floats take 16 * (1 + 4) = 80
    // bytes.
    EXPECT_FALSE(ScenePack::Matrix::descriptor()->field(0)->is_packed());
    EXPECT_TRUE(ScenePack::Light_Type_IsValid(2));
    EXPECT_FALSE(ScenePack::Light_Type_IsValid(3));
}

// Wire-format helpers for hand-made packs.
std::string Varint(uint64_t v)
{
    std::string s;
    do {
        // Seven bits at a time, lowest group first, with the top bit set while more follow. 300
        // gives 0x2C with the top bit, 0xAC, then 300 >> 7 = 2, so the bytes are AC 02. The
        // do-while makes zero one byte instead of none.
        uint8_t b = uint8_t(v & 0x7F);
        v >>= 7;
        if (v)
            b |= 0x80;
        s.push_back(char(b));
    } while (v);
    return s;
}
// The field number sits above three bits of wire type: 0 is a varint, 2 is length-delimited, 5 is
// four raw bytes. Key(1, 5) is 8 | 5 = 0x0D.
std::string Key(int field, int type)
{
    return Varint(uint64_t(field) << 3 | uint64_t(type));
}
// Strings, nested messages and packed lists share this form. Delimited(1, "abc") is 0A 03 followed
// by the three letters.
std::string Delimited(int field, const std::string& body)
{
    return Key(field, 2) + Varint(body.size()) + body;
}

TEST(ScenePackParse, EmptyFileIsAnEmptyScene)
{
    ScenePack::Scene s;
    EXPECT_TRUE(ParseScenePack("", 0, &s));
    EXPECT_EQ(s.geomobject_size(), 0);
}

TEST(ScenePackParse, PackedAndPlainMatrixValuesGiveTheSameMatrix)
{
    std::string plain, packedBody;
    for (int i = 0; i < 16; ++i) {
        const float f = float(i) * 0.5f;
        // The wire format wants little-endian floats; copying the memory gives that on a
        // little-endian machine.
        std::string bytes(reinterpret_cast<const char*>(&f), 4);
        plain += Key(1, 5) + bytes;
        packedBody += bytes;
    }
    ScenePack::Matrix a, b;
    ASSERT_TRUE(a.ParseFromString(plain));
    ASSERT_TRUE(b.ParseFromString(Delimited(1, packedBody)));
    ASSERT_EQ(a.values_size(), 16);
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(a, b));
    // Seven bytes are one float and three bytes over. The length prefix is right for the cut body,
    // so it is the broken float that fails the parse.
    EXPECT_FALSE(b.ParseFromString(Delimited(1, packedBody.substr(0, 7))));
}

TEST(ScenePackParse, LightTypeOutsideTheEnumStaysUnknownAndFailsTheRequiredCheck)
{
    auto full = FullScene();
    auto& scene = static_cast<ScenePack::Scene&>(*full);
    // Takes out the valid type, so that the value 3 appended below is the one type in the bytes.
    scene.mutable_light(0)->clear_type();
    std::string light = Serialize(scene.light(0)) + Key(2, 0) + Varint(3);
    // The light goes first, so that finding the material afterwards shows that reading went on
    // past the bad value.
    std::string pack = Delimited(4, light) + Delimited(2, Serialize(scene.material(0)));
    ScenePack::Scene parsed;
    EXPECT_FALSE(ParseScenePack(pack.data(), int(pack.size()), &parsed));
    ASSERT_EQ(parsed.light_size(), 1);
    EXPECT_FALSE(parsed.light(0).has_type());
    EXPECT_EQ(parsed.light(0).range(), 500.0f);
    EXPECT_EQ(parsed.material_size(), 1); // read although the check failed
}

TEST(ScenePackParse, UnknownFieldsAndRepeatsFollowTheWireRules)
{
    ScenePack::GeomObject g;
    SetObject(g.mutable_object(), "G");
    // GeomObject has no field 2, so the parser has to step over the value and still succeed.
    std::string bytes = Serialize(g) + Key(2, 0) + Varint(7);
    ScenePack::GeomObject parsed;
    EXPECT_TRUE(parsed.ParseFromString(bytes));

    // Two environments merge; the last power wins.
    ScenePack::Environment e1, e2;
    e1.add_ambientexcludedobject("a");
    e2.add_ambientexcludedobject("b");
    ScenePack::Material m;
    SetMaterial(&m, "M", 1, 1, 1);
    m.set_power(2);
    // The scene's field 6 occurs twice, and a repeated list inside a merged message is appended
    // to. The material's bytes already hold power 2; the appended key for field 6 brings
    // 0x40800000, which is 4.0, and for a single value the later one counts.
    std::string pack = Delimited(6, Serialize(e1)) + Delimited(6, Serialize(e2))
        + Delimited(2, Serialize(m) + Key(6, 5) + std::string("\0\0\x80\x40", 4));
    ScenePack::Scene s;
    ASSERT_TRUE(ParseScenePack(pack.data(), int(pack.size()), &s));
    ASSERT_EQ(s.environment().ambientexcludedobject_size(), 2);
    EXPECT_EQ(s.environment().ambientexcludedobject(1), "b");
    EXPECT_EQ(s.material(0).power(), 4.0f);

    ScenePack::ObjectProperties o;
    o.set_name("n");
    // A negative int32 is extended to 64 bits, and 64 bits in groups of seven need ten bytes. A
    // zigzag type would store -300 as 599 in two bytes, so the size check below also pins the
    // field's type.
    o.set_animtimestart(-300);
    ScenePack::ObjectProperties back;
    ASSERT_TRUE(back.ParseFromString(Serialize(o)));
    EXPECT_EQ(back.animtimestart(), -300);
    EXPECT_EQ(Serialize(o).size(), 3u + 11u); // name, and ten bytes of a negative varint plus its key
}

TEST(ScenePackParse, MeshWithoutVertexCountFailsTheRequiredCheck)
{
    ScenePack::Mesh mesh;
    mesh.set_vertices("abc");
    std::string bytes = Serialize(mesh);
    ScenePack::Mesh parsed;
    // The result is false for the missing field, yet what was read stays in the message.
    EXPECT_FALSE(parsed.ParseFromString(bytes));
    EXPECT_EQ(parsed.vertices(), "abc");
}

TEST(ScenePackParse, ConversionsCopyColoursAndSixteenValues)
{
    ScenePack::Color c;
    SetColor(&c, 0.1f, 0.2f, 0.3f, 0.4f);
    D3DXCOLOR out;
    ColorFromScenePack(out, c);
    EXPECT_EQ(out.b, 0.3f);
    ScenePack::Matrix m;
    // Four more values than the destination holds; index 15 must get the last one that is taken.
    for (int i = 0; i < 20; ++i)
        m.add_values(float(i));
    float values[16];
    std::fill(values, values + 16, -1.0f);
    MatrixFromScenePack(values, m);
    EXPECT_EQ(values[15], 15.0f);
    ScenePack::Matrix shortMatrix;
    shortMatrix.add_values(9);
    // The array still holds the result of the first conversion, so a 1 at index 1 shows that a
    // short matrix overwrites just the entries it has.
    MatrixFromScenePack(values, shortMatrix);
    EXPECT_EQ(values[0], 9.0f);
    EXPECT_EQ(values[1], 1.0f); // kept
}

} // namespace
