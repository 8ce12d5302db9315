-- The units script of the show: three pilots who shift and look about in
-- their cockpits. Each pilot is a unit over the biped root "Bip0<n>" with the
-- skinned figure "SC<n>_Pilot01"; its behaviour plays random blocks of the
-- skeletal animations below and waits in between, with the counts, speed and
-- times of the "Units." tuning values.

-- The walkable surface: generated at start from this object of the
-- airplanes scene (the pilots do not walk; the surface only has to exist).
LoadSurface = false
SaveSurface = false
UnitSurface = "UnitSurface01_hide"
WidthCells = 4
HeightCells = 4

-- Frame ranges (1/30 s) of the pilots' key frames.
PilotAnimations = {
    { "Idle", 0, 60 },
    { "LookLeft", 60, 120 },
    { "LookRight", 120, 180 },
    { "LookUp", 180, 240 },
    { "LookDown", 240, 300 },
    { "Shift", 300, 360 },
}

Pilots = {
    { unit = "Pilot1", model = "Bip01", mesh = "SC1_Pilot01" },
    { unit = "Pilot2", model = "Bip02", mesh = "SC2_Pilot01" },
    { unit = "Pilot3", model = "Bip03", mesh = "SC3_Pilot01" },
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
            AddSkeletalAnimations(unit, pilot.model, pilot.mesh, PilotAnimations)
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
