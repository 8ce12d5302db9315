-- A unit's collision animation keeps its name: long names past the state's limit are refused.
local big = string.rep('x', 2 ^ 23)
for i = 1, 40 do local u = Unit() u:SetCollisionExternalAnimation(big .. i, 1, 0, true, false) end
