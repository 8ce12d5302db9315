-- Failing look-ups and hierarchy lines a frame past the room, and resumes that fail with a new text each time.
local n = string.rep('u', 250)
for i = 1, 64 do Manager:AddUnit('A', 'AMesh', n .. i, 'Idle') end
function Behaviour() while true do Manager:GetUnit(n) MainScene:GetObject(n) MainScene:GetObject('A'):PrintHierarchyToLog() end end
coroutine.resume = function() error(string.rep('e', 200) .. math.random(), 0) end
