-- Units named at and past the length a pack's names have, added and cloned.
local long = string.rep('u', 2 ^ 21)
for i = 1, 30 do Manager:AddUnit('A', 'AMesh', long .. i, 'Idle') end
Manager:AddUnit('A', 'AMesh', string.rep('u', 256), 'Idle')
Manager:Clone(string.rep('u', 250), '_copy12', 'Idle')
