// What shader code from outside can make the effect reader hold: the
// messages of its builds.
#include "EffectTestSupport.h"

#include "peak_memory.h"

#include <string>
#include <vector>

namespace {

// A source whose macros repeat one error some 4,096 times on one line of
// 12 KB: the compiler keeps 64 KiB of its messages, a thousand and more,
// each about that line.
std::string RepeatedErrorsOnALongLine()
{
    std::string source = "#define N a;\n#define D0 N N\n";
    for (int i = 1; i < 12; ++i)
        source += "#define D" + std::to_string(i) + " D" + std::to_string(i - 1) + " D" + std::to_string(i - 1) + "\n";
    return source + "float4 main() : COLOR {" + std::string(4000, ' ') + "D11 return 1; } //" + std::string(8192, 'x')
        + "\n";
}

} // namespace

// Each message of a build is shown with the source line it names: a
// thousand messages about one long line made a message of 12.9 MB for a
// shader of 12.6 KB (a document of 32 such shaders held 412 MB of messages,
// 786 MB at its peak, and 9 s of processor time formatting them). The
// messages of a build are shown up to 64 KiB, and a last line counts the
// ones left out.
TEST(CompilerMessagesTest, ManyMessagesAboutOneLongLineAreShownWithinABound)
{
    const std::string line = std::string(3000, ' ') + std::string(9000, 'y');
    std::string messages;
    for (int i = 0; i < 2000; ++i)
        messages += "memory(2,3000): error X3000: 'a' : unknown variable\n";
    const struct {
        const char* name;
        std::string messages;
        size_t shownAtLeast, shownAtMost;
        const char* last;
    } rows[] = {
        { "two thousand", messages, 48u << 10, 64u << 10, "1995 more messages are left out\n" },
        { "a few", messages.substr(0, 3 * 52), 3 * (8192 + 3000), 3 * (8192 + 3100), "^\n" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string result = FormatCompilerMessages("first\n" + line + "\nlast\n", row.messages);
        EXPECT_GE(result.size(), row.shownAtLeast);
        EXPECT_LE(result.size(), row.shownAtMost);
        EXPECT_EQ(result.rfind("memory(2,3000): error X3000: 'a' : unknown variable\n" + line.substr(0, 8192) + "\n"
                          + std::string(3000, ' ') + "^\n",
                      0),
            0u);
        ASSERT_GE(result.size(), std::strlen(row.last));
        EXPECT_EQ(result.substr(result.size() - std::strlen(row.last)), row.last);
    }
}

class EffectShadersAttackTest : public RecordingDeviceTest { };

// Through the reader, with the real compiler: each failed build's message
// stays within the bound, says what it left out, and the document is read.
TEST_F(EffectShadersAttackTest, RepeatedCompilerMessagesOfADocumentStayWithinABound)
{
    struct RestoreBound {
        ~RestoreBound()
        {
            EffectFileParser::SetShaderBuildSecondsPerDocumentForTesting(
                EffectFileParser::MaxShaderBuildSecondsPerDocument);
        }
    } restore;
    // Builds on a busy machine may take long; the count is what is tested.
    EffectFileParser::SetShaderBuildSecondsPerDocumentForTesting(1000);
    const std::string code
        = "<PixelShader><Code Type=\"hlsl\"><![CDATA[" + RepeatedErrorsOnALongLine() + "]]></Code></PixelShader>";
    testsupport::PeakMegabytesSinceLastCall();
    const long before = testsupport::PeakMegabytesSinceLastCall();
    std::vector<std::string> messages;
    Effect effect = Read(OnePass(code + code + code), &messages);
    EXPECT_LT(testsupport::PeakMegabytesSinceLastCall() - before, 24);
    ASSERT_EQ(effect.GetTechniqueCount(), 1);
    ASSERT_EQ(messages.size(), 3u);
    for (const std::string& message : messages) {
        EXPECT_LE(message.size(), size_t(64 << 10) + 64);
        EXPECT_EQ(message.rfind("Error in pixel shader: \nmemory(16,1): error X3000: 'a' : unknown variable\n", 0), 0u)
            << message.substr(0, 200);
        EXPECT_NE(message.find(" more messages are left out\n"), std::string::npos);
    }
}
