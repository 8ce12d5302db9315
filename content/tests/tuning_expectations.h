// Values the programs need from the tuning file, shared by the tests that
// read it on their own and through the engine's loader.
#pragma once

#include <ostream>

namespace content_test {

// Pairs a dotted tuning path with the number expected there, and lists the pairs in one table that
// a test can walk or take as its parameters. The table is an inline constant, so every source file
// including this header shares a single array. GoogleTest finds the printer below through the
// namespace of its argument, so the two must stay in the same namespace.
struct TuningCase {
    // Points at a string literal, so copies of a case share it and nothing frees it. Letter case
    // differs between groups: "Tuning.Colors.Path.r" but "LoadingColors.Help.R".
    const char* path;
    // Whole numbers such as 238 are exact, but 0.79 held as a float differs from this double, so
    // comparing the two needs a tolerance.
    double value;
};

// The values the programs need; the tuning panel and its keys stay off.
inline const TuningCase kTuning[] = {
    { "EnableControl", 0 },
    { "Windowed", 0 },
    { "MipMapNumber", 0 },
    { "MultipassDepthBias", -0.00001 },
    { "LogoColorR", 238 },
    { "LogoColorG", 236 },
    { "LogoColorB", 229 },
    { "NamesTextShadowShiftX", 1 },
    { "NamesTextShadowShiftY", 1 },
    { "Debug.Console.x", 1400 },
    { "Debug.Console.y", 20 },
    { "Debug.Console.LineHeight", 10 },
    { "Tuning.EnableDraw", 0 },
    { "Tuning.EnableBackground", 1 },
    { "Tuning.FontScale", 1 },
    { "Tuning.Pos.x", 10 },
    { "Tuning.Pos.y", 240 },
    { "Tuning.BackgroundDispl.x", 3 },
    { "Tuning.BackgroundDispl.y", 5 },
    { "Tuning.ShowedParametersDispl", 7 },
    { "Tuning.TabShift", 15 },
    { "Tuning.Colors.ActiveAdd.r", 0.79 },
    { "Tuning.Colors.Branches.g", 0.40 },
    { "Tuning.Colors.Details.b", 0.51 },
    { "Tuning.Colors.Filter.r", 0.80 },
    { "Tuning.Colors.Leaves.g", 0.60 },
    { "Tuning.Colors.Path.r", 0.70 },
    { "Tuning.Colors.Values.b", 0.50 },
    { "Tuning.Colors.BackgroundColor.g", 0 },
    { "LoadingColors.Help.R", 0.549 },
    { "LoadingColors.ProgressText.G", 0.431 },
    { "LoadingColors.ProgressLineBackground.B", 0.549 },
    { "LoadingColors.ProgressLineForeground.R", 1 },
    { "Sounds.AirplaneMinDist", 15 },
    { "Sounds.AirplaneMaxDist", 400000 },
    { "Sounds.AirplaneMinRPM", 700 },
    { "Sounds.AirplaneMinFreq", 20000 },
    { "Sounds.AirplaneMaxRPM", 6500 },
    { "Sounds.AirplaneMaxFreq", 36000 },
    { "Sounds.AirplaneFreqNoiseStrenght", 2000 },
    { "Sounds.AirplaneFreqNoiseFrequency", 0.5 },
    { "Sounds.AirplaneRadius", 0 },
    { "Sounds.AirplaneDampingDist", 0 },
    { "Sounds.CockpitMinDist", 11 },
    { "Sounds.CockpitMaxDist", 400000 },
    { "Sounds.CockpitMinRPM", 0 },
    { "Sounds.CockpitMinFreq", 44000 },
    { "Sounds.CockpitMaxRPM", 10000 },
    { "Sounds.CockpitMaxFreq", 44000 },
    { "Sounds.CockpitFreqNoiseStrenght", 0 },
    { "Sounds.CockpitFreqNoiseFrequency", 0 },
    { "Sounds.CockpitRadius", 5 },
    { "Sounds.CockpitDampingDist", 15 },
};

// Without this overload GoogleTest would show a case as raw bytes, pointer included.
inline void PrintTo(const TuningCase& c, std::ostream* os)
{
    *os << c.path;
}

} // namespace content_test
