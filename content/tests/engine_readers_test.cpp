// The hand-written assets read by the engine's own readers, as the programs
// read them at start-up.
#include "asset_files.h"
#include "tuning_expectations.h"

#include "Engine/Log.h"
#include "Engine/TuningControl.h"

#include <gtest/gtest.h>

using namespace content_test;

namespace {

// The resource loader splits the text at line feeds and stops at the first
// bad line; any message in the log means a line was not what it meant to be.
TEST(TuningFileInTheEngine, LoadsEveryLineWithoutAMessage)
{
    Bytes data = ReadBytes(SourcePath("ControlFile.txt"));
    const size_t logBefore = g_Log.GetText().size();
    TuningControl tuning;
    EXPECT_TRUE(tuning.LoadFromText(std::string(data.begin(), data.end()), TuningControl::KeepDisabled));
    EXPECT_EQ(g_Log.GetText().substr(logBefore), "");
    for (const TuningCase& c : kTuning) {
        EXPECT_TRUE(tuning.HasLeaf(c.path)) << c.path;
        EXPECT_FLOAT_EQ(tuning.GetValue(c.path), static_cast<float>(c.value)) << c.path;
    }
}

} // namespace
