-- The units scripts' shared library, run before the units script.
--
-- Vector: the metatable of every point table {x, y, z} that the program
-- hands to the scripts (unit and object positions).
-- Unit:Continue: one frame of a behaviour; the blocking behaviours below loop
-- on it.

Vector = {}
Vector.__index = Vector

function Vector.New(x, y, z)
    return setmetatable({ x or 0, y or 0, z or 0 }, Vector)
end

function Vector.__add(a, b)
    return Vector.New(a[1] + b[1], a[2] + b[2], a[3] + b[3])
end

function Vector.__sub(a, b)
    return Vector.New(a[1] - b[1], a[2] - b[2], a[3] - b[3])
end

function Vector.__mul(a, b)
    if type(a) == "number" then
        return Vector.New(b[1] * a, b[2] * a, b[3] * a)
    end
    return Vector.New(a[1] * b, a[2] * b, a[3] * b)
end

function Vector.__unm(a)
    return Vector.New(-a[1], -a[2], -a[3])
end

function Vector.__tostring(a)
    return string.format("(%f, %f, %f)", a[1], a[2], a[3])
end

function Vector.Length(a)
    return math.sqrt(a[1] * a[1] + a[2] * a[2] + a[3] * a[3])
end

function Vector.Normalize(a)
    local length = Vector.Length(a)
    if length == 0 then
        return Vector.New(0, 0, 0)
    end
    return Vector.New(a[1] / length, a[2] / length, a[3] / length)
end

function Vector.Print(a)
    _ToLog(tostring(a))
end

-- ---------------------------------------------------------------- random choices

-- An integer from min to max, both included.
function RandomInt(min, max)
    min = math.floor(min)
    max = math.floor(max)
    if max <= min then
        return min
    end
    return math.random(min, max)
end

function RandomFloat(min, max)
    return min + math.random() * (max - min)
end

-- One element of a list, every element as likely.
function RandomChoice(list)
    if #list == 0 then
        return nil
    end
    return list[math.random(1, #list)]
end

-- One key of a table of weights {key = weight}; nil when all weights are 0.
function WeightedChoice(weights)
    local total = 0
    for _, weight in pairs(weights) do
        if weight > 0 then
            total = total + weight
        end
    end
    if total <= 0 then
        return nil
    end
    local pick = math.random() * total
    local last
    for key, weight in pairs(weights) do
        if weight > 0 then
            last = key
            pick = pick - weight
            if pick <= 0 then
                return key
            end
        end
    end
    return last
end

-- ---------------------------------------------------------------- actions and events

-- Actions and events are kept per object (a unit or a scene object wrapper):
-- Actions[object][name] = function, Events[object] = list of pending event
-- names that Continue hands to the object's OnEvent handlers.
Actions = {}
Events = {}
EventHandlers = {}

function AddAction(object, name, action)
    Actions[object] = Actions[object] or {}
    Actions[object][name] = action
end

function RunAction(object, name, ...)
    local actions = Actions[object]
    if actions and actions[name] then
        return actions[name](object, ...)
    end
    return nil
end

function RunRandomAction(object)
    local actions = Actions[object]
    if not actions then
        return nil
    end
    local names = {}
    for name in pairs(actions) do
        names[#names + 1] = name
    end
    table.sort(names)
    local name = RandomChoice(names)
    if name then
        return actions[name](object)
    end
    return nil
end

function OnEvent(object, name, handler)
    EventHandlers[object] = EventHandlers[object] or {}
    EventHandlers[object][name] = handler
end

function SendEvent(object, name)
    Events[object] = Events[object] or {}
    local queue = Events[object]
    queue[#queue + 1] = name
end

function CheckEvents(object)
    local queue = Events[object]
    if not queue or #queue == 0 then
        return
    end
    Events[object] = {}
    local handlers = EventHandlers[object] or {}
    for _, name in ipairs(queue) do
        if handlers[name] then
            handlers[name](object, name)
        end
    end
end

-- Adds skeletal animations in one go: list of {name, start, end} frame
-- ranges of the bones under root, skinning the given mesh.
function AddSkeletalAnimations(unit, root, mesh, list)
    for _, entry in ipairs(list) do
        unit:AddSkeletalAnimation(entry[1], root, mesh, entry[2], entry[3])
    end
end

-- ---------------------------------------------------------------- blocking behaviours

-- One frame: gives the frame back to the program, then handles the unit's
-- pending events.
function Unit:Continue()
    coroutine.yield()
    CheckEvents(self)
end

-- Waits the given seconds of the script clock.
function Unit:Wait(seconds)
    local finish = Proxy:GetTime() + seconds
    while Proxy:GetTime() < finish do
        self:Continue()
    end
end

-- Walks to a point along a path found over the unit surface.
function Unit:WalkTo(x, y, z)
    self:FollowPath(x, y, z)
    while not self:OnPosition() do
        self:Continue()
        self:FollowPath(x, y, z)
    end
end

-- Walks straight to a point.
function Unit:GoTo(x, y, z)
    self:MoveTo(x, y, z)
    while not self:OnPosition() do
        self:Continue()
        self:MoveTo(x, y, z)
    end
end

-- Walks along the unit's current path to its end.
function Unit:WalkPath()
    self:Move()
    while not self:OnPosition() do
        self:Continue()
        self:Move()
    end
end

-- Turns on the spot until the unit faces the point.
function Unit:TurnTo(x, y, z)
    while not self:TurnToPosition(x, y, z) do
        self:Continue()
    end
end

-- Turns on the spot until the unit faces another unit.
function Unit:TurnToUnit(other)
    while not self:c_TurnToUnit(other) do
        self:Continue()
    end
end

-- Plays an animation once (or the given cycles) and waits for its end.
function Unit:PlayAnimation(name, cycles)
    self:StartUnblockedAnimation(name, cycles or 1, true, false)
    self:Continue()
    while self:IsAnimationStarted(name) do
        self:Continue()
    end
end
