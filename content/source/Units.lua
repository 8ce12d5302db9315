-- The units script of the show: three pilots who shift and look about in
-- their cockpits. Each pilot is a unit whose model is the dummy
-- "SC<n>_PilotUnit01" in airplane n's cockpit, with the skinned figure that
-- sits there (the figures are crossed between the first two airplanes) and
-- the biped root "Bip0<n>"; its behaviour plays random blocks of the skeletal
-- animations below and waits in between, with the counts, speed and times of
-- the "Units." tuning values.

-- The walkable surface: generated at start from this object of the
-- airplanes scene (the pilots do not walk; the surface only has to exist).
LoadSurface = false
SaveSurface = false
UnitSurface = "Units_ground_hide01"
WidthCells = 4
HeightCells = 4

-- Frame ranges (1/30 s) of the pilots' key frames.
PilotAnimations = {
    { "Idle", 0, 90 },
    { "LookLeft", 90, 180 },
    { "LookRight", 180, 270 },
    { "LookDown", 270, 330 },
    { "Wave", 330, 420 },
}

Pilots = {
    { unit = "Pilot1", model = "SC1_PilotUnit01", root = "Bip01", mesh = "SC2_Pilot01" },
    { unit = "Pilot2", model = "SC2_PilotUnit01", root = "Bip02", mesh = "SC1_Pilot01" },
    { unit = "Pilot3", model = "SC3_PilotUnit01", root = "Bip03", mesh = "SC3_Pilot01" },
}

function lua_Proxy:Init()
    MainScene = self:GetScene()
end

function lua_Proxy:Render()
end

function UnitManager:Init()
    for _, pilot in ipairs(Pilots) do
        self:AddUnit(pilot.model, pilot.mesh, pilot.unit, "PilotBehaviour")
        local unit = self:GetUnit(pilot.unit)
        if unit then
            unit:SetGetPositionFromSurface(false)
            unit:SetUseSmoothRotation(false)
            unit:SetVariable("Kind", "Pilot")
            AddSkeletalAnimations(unit, pilot.root, pilot.mesh, PilotAnimations)
        end
    end
end

function UnitManager:Destroy()
end

local function Setting(path, default)
    local value = Proxy:GetCtrlValue(path)
    if value == nil then
        return default
    end
    return value
end

function Unit:PilotBehaviour()
    local names = {}
    for _, entry in ipairs(PilotAnimations) do
        names[#names + 1] = entry[1]
    end
    while true do
        local speed = Setting("Units.AnimationSpeed", 1)
        if speed <= 0 then
            speed = 1
        end
        local count = RandomInt(Setting("Units.AnimationsAtOnceMin", 1), Setting("Units.AnimationAtOnceMax", 3))
        for _ = 1, count do
            local name = RandomChoice(names)
            self:SetAnimationSpeed(name, speed)
            self:PlayAnimation(name, 1)
        end
        local waits = RandomInt(Setting("Units.WaitAnimationsAtOnceMin", 1), Setting("Units.WaitAnimationAtOnceMax", 2))
        for _ = 1, waits do
            self:Wait(RandomFloat(Setting("Units.WaitMin", 1), Setting("Units.WaitMax", 4)))
        end
        -- Nothing to play or wait for: still give the frame back.
        if count < 1 and waits < 1 then
            self:Continue()
        end
    end
end
