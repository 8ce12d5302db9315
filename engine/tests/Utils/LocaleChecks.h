// What the programs store and exchange, read and written under whatever
// locale the process runs in: a float setting in the registry, a tuning file
// and an effect's values. Each check returns the faults it found, so that a
// test can run them in the locale it set and in a child process that started
// GTK under a user's LANG alike.
#pragma once

#include "Engine/EffectFileParser.h"
#include "Engine/EffectVariable.h"
#include "Engine/Node.h"
#include "Engine/TuningControl.h"
#include "Engine/WinHelpers.h"
#include "private_folder.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace localechecks {

using Faults = std::vector<std::string>;

template <typename T> void Expect(Faults& faults, const std::string& what, const T& got, const T& expected)
{
    if (!(got == expected)) {
        std::ostringstream text;
        text << what << ": got " << got << ", expected " << expected;
        faults.push_back(text.str());
    }
}

// A float setting stored by the other program reads back as itself, and one
// written here is stored with a decimal point.
inline Faults RegistryFloat(const std::string& keyName)
{
    Faults faults;
    const std::string key = "Software\\AerolumeTests\\" + keyName;
    if (WriteRegistryString(HKEY_CURRENT_USER, key, "Half", "1: 0.500000", true) != S_OK
        || WriteRegistryString(HKEY_CURRENT_USER, key, "Large", "1: 1234.250000", true) != S_OK)
        return { "the registry cannot be written" };
    Node read;
    if (!read.LoadFromRegistry(HKEY_CURRENT_USER, key))
        return { "the registry key cannot be read" };
    Expect(faults, "\"1: 0.500000\" reads", read.GetValue("Half").GetFloat(), 0.5f);
    Expect(faults, "\"1: 1234.250000\" reads", read.GetValue("Large").GetFloat(), 1234.25f);

    Node written;
    written.GetValue("Written") = Node::Value(0.75f);
    if (!written.SaveToRegistry(HKEY_CURRENT_USER, key))
        return { "the registry key cannot be written" };
    std::string text;
    ReadRegistryString(HKEY_CURRENT_USER, key, "Written", text, true);
    Expect(faults, "0.75 is stored as", text, std::string("1: 0.750000"));
    return faults;
}

// A tuning file reads as the C locale writes it, and is saved so.
inline Faults TuningFile()
{
    Faults faults;
    TuningControl tree;
    tree.LoadFromText("F 0.79 0.01 <0, 1.5> (-3) {Most = 1.25}\nBig 1.5e999\n", TuningControl::KeepDisabled);
    const float* f = tree.GetValuePointer("F");
    const float* big = tree.GetValuePointer("Big");
    if (!f || !big)
        return { "the tuning leaves were not made" };
    Expect(faults, "F reads", *f, 0.79f);
    Expect(faults, "Big, beyond the float range, reads", *big, 3.40282347e38f);

    // A value typed into the panel.
    TuningControl::CValue& typed = tree.GetRoot().FindLeafByParts({ "F" })->GetValue(0);
    typed.m_sCandidate = "0.25";
    typed.ApplyCandidate();
    Expect(faults, "\"0.25\" typed in the panel", typed.m_fValue, 0.25f);

    const std::filesystem::path folder = testsupport::MakePrivateFolder("tuning-locale");
    const std::string file = (folder / "values.txt").string();
    if (!tree.SaveToFile(file))
        return { "the tuning file cannot be saved" };
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    Expect(faults, "the saved line", line,
        std::string("F 0.2500000000 0.0099999998 <0.0000000000, 1.5000000000> (-3) {Most = 1.250000}"));
    std::getline(in, line);
    Expect(faults, "the saved line", line, std::string("Big 340282346638528859811704183484516925440.0000000000"));
    std::filesystem::remove_all(folder);
    return faults;
}

// An effect's vector and float state values.
inline Faults EffectValues()
{
    Faults faults;
    EffectVariable literal("", "");
    if (!ParseVectorValue("(0.5, 0.25, 0.75, 1)", literal))
        faults.push_back("(0.5, 0.25, 0.75, 1) is no vector");
    const D3DXVECTOR4 v = *literal.GetVector();
    Expect(faults, "x", v.x, 0.5f);
    Expect(faults, "y", v.y, 0.25f);
    Expect(faults, "z", v.z, 0.75f);
    Expect(faults, "w", v.w, 1.0f);

    std::string error;
    const DWORD state = EffectFileParser::FindRenderState("DepthBias", error);
    const DWORD bits = EffectFileParser::ParseRenderStateValue(state, "-0.0001", error);
    Expect(faults, "DepthBias -0.0001 error", error, std::string());
    Expect(faults, "DepthBias -0.0001 bits", bits, DWORD(0xB8D1B717));
    return faults;
}

inline std::string Describe(const Faults& faults)
{
    std::string text;
    for (const std::string& fault : faults)
        text += "  " + fault + "\n";
    return text;
}

} // namespace localechecks
