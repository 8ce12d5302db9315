// The airplanes pack "SC_flight.SSS" (three two-seaters with every moving
// part, their pilots, control rods and cameras) and the airship pack
// "all_airship.SSS" (ten fighters, two bombers and the airship), with the
// shadow-volume caches of the shadow-casting parts.
//
// Body axes of every airplane: nose along -X, up +Z, left wing toward -Y (the
// engine's cameras mirror the view, so the world looks right-handed). One
// unit is one metre.
#pragma once

#include "ScenePackKit.h"
#include "files.h"

#include <string>
#include <utility>
#include <vector>

namespace content::aircraft {

inline constexpr const char* kFlightPackName = "SC_flight.SSS";
inline constexpr const char* kAirshipPackName = "all_airship.SSS";

// The seven animated parts of a main airplane, in the order the show reads
// them: prefix "SC<N>" + suffix.
inline constexpr const char* kPartSuffixes[7] = { "_eleron_left01", "_eleron_left02", "_eleron_right01",
    "_eleron_right02", "_elevator_cs01", "_rudder_cs01", "_engine01" };

// The twelve control rods of one airplane: the rod prefix + rod is aimed from
// "Dummy_" + prefix + start to "Dummy_" + prefix + end.
struct RodSpec {
    const char* rod;
    const char* start;
    const char* end;
};
inline constexpr RodSpec kRods[12] = {
    { "_rod_el_right03", "_rod_el_right_up03", "_rod_el_right_dwn03" },
    { "_rod_el_right01", "_rod_el_right_up02", "_rod_el_right_up01" },
    { "_rod_el_right02", "_rod_el_right_dwn02", "_rod_el_right_dwn01" },
    { "_rod_el_left03", "_rod_el_left_up03", "_rod_el_left_dwn03" },
    { "_rod_el_left01", "_rod_el_left_up02", "_rod_el_left_up01" },
    { "_rod_el_left02", "_rod_el_left_dwn02", "_rod_el_left_dwn01" },
    { "_rod_elev_down01", "_rod_ev_left_dwn02", "_rod_ev_left_dwn01" },
    { "_rod_elev_up01", "_rod_ev_left_up02", "_rod_ev_left_up01" },
    { "_rod_elev_down02", "_rod_ev_right_dwn02", "_rod_ev_right_dwn01" },
    { "_rod_elev_up02", "_rod_ev_right_up02", "_rod_ev_right_up01" },
    { "_rod_rudd01", "_rod_rud_right02", "_rod_rud_right01" },
    { "_rod_rudd02", "_rod_rud_left02", "_rod_rud_left01" },
};

// The pilot and the two joysticks that sit in main airplane N's cockpit
// (their names cross between the first two airplanes).
struct CockpitCrew {
    const char* pilot;
    const char* joystick1;
    const char* joystick2;
};
inline constexpr CockpitCrew kCrew[3] = {
    { "SC2_Pilot01", "SC2_Joystick01", "SC2_Joystick02" },
    { "SC1_Pilot01", "SC1_Joystick01", "SC1_Joystick02" },
    { "SC3_Pilot01", "SC3_Joystick01", "SC3_Joystick02" },
};

// The skeleton of main airplane N's pilot: "Bip0<N>" + these suffixes, each
// bone a child of the one named in `parent` (empty: of the airplane).
struct BoneSpec {
    const char* suffix;
    int parent; // index into kBones, -1 for the airplane
};
inline constexpr BoneSpec kBones[] = {
    { "", -1 },
    { " Pelvis", 0 },
    { " Spine", 1 },
    { " Spine1", 2 },
    { " Spine2", 3 },
    { " Neck", 4 },
    { " Head", 5 },
    { " L Clavicle", 4 },
    { " L UpperArm", 7 },
    { " L Forearm", 8 },
    { " L Hand", 9 },
    { " R Clavicle", 4 },
    { " R UpperArm", 11 },
    { " R Forearm", 12 },
    { " R Hand", 13 },
};
inline constexpr int kBoneCount = int(sizeof(kBones) / sizeof(kBones[0]));

// The pilots' skeletal animations: frames (1/30 s) of the bones' key frames,
// for `AddSkeletalAnimation(name, "Bip0<N>", start, end)` in the units script.
struct AnimationRange {
    const char* name;
    int start;
    int end;
};
inline constexpr AnimationRange kPilotAnimations[] = {
    { "Idle", 0, 90 },
    { "LookLeft", 90, 180 },
    { "LookRight", 180, 270 },
    { "LookDown", 270, 330 },
    { "Wave", 330, 420 },
};

// The units: one per main airplane N, the model object (a dummy in the
// cockpit that no other object hangs from, so a unit may rewrite its matrix)
// and the skinned pilot.
std::string PilotUnitModel(int n); // "SC<N>_PilotUnit01"
// The hidden walkable surface the units script names in `UnitSurface`.
inline constexpr const char* kUnitSurface = "Units_ground_hide01";

// The group cameras: "Camera<g>_<s>" under airplane 1's attachment dummies.
struct GroupCamera {
    const char* name;
    const char* parent;
};
inline constexpr GroupCamera kGroupCameras[] = {
    { "Camera1_8", "Dummy_SC1_02" },
    { "Camera1_10", "Dummy_SC1_03" },
    { "Camera2_8", "Dummy_SC1_02" },
    { "Camera2_12", "Dummy_SC1_03" },
    { "Camera3_7", "Dummy_SC1_01" },
    { "Camera3_9", "Dummy_SC1_02" },
    { "Camera4_10", "Dummy_SC1_03" },
};

// The background airplanes of the airship pack, in the show's order.
struct BackgroundAirplane {
    const char* airplane;
    const char* dummy;
    const char* model; // the noise object: the model's root geometry object
};
inline constexpr BackgroundAirplane kBackground[13] = {
    { "Fighter_ger_1", "dummy_fokker_dr1_01", "fokker_dr1_01" },
    { "Fighter_ger_2", "dummy_albatros_dv_01", "albatros_dv_01" },
    { "Fighter_ger_3", "dummy_fokker_dr1_02", "fokker_dr1_02" },
    { "Fighter_ger_4", "dummy_albatros_dv_02", "albatros_dv_02" },
    { "Fighter_eng_1", "dummy_raf_be2_01", "raf_be2_01" },
    { "Fighter_eng_2", "dummy_spad_VII_01", "spad_VII_01" },
    { "Fighter_eng_3", "dummy_nieuport27_01", "nieuport27_01" },
    { "Fighter_eng_4", "dummy_raf_be2_02", "raf_be2_02" },
    { "Fighter_eng_5", "dummy_spad_VII_02", "spad_VII_02" },
    { "Fighter_eng_6", "dummy_nieuport27_02", "nieuport27_02" },
    { "Dirigible", "dummy_sl2", "sl2_01" },
    { "Bomber1", "dummy_gotha_gIV_01", "gotha_gIV_01" },
    { "Bomber2", "dummy_gotha_gIV_02", "gotha_gIV_02" },
};

// Where the rest poses put the three main airplanes (their body dummies).
pack::Float3 MainAirplanePosition(int n);

struct BakedFlight {
    pack::PackBuilder pack;
    // "<caster name>.shv" and its bytes, one per shadow caster.
    std::vector<std::pair<std::string, Bytes>> shadowCaches;
};

BakedFlight BuildFlightPack();
pack::PackBuilder BuildAirshipPack();

} // namespace content::aircraft
