-- One long error text raised by every handler, and look-ups by a long name whose error lines quote it.
local e = string.rep('e', 2 ^ 24) local c = coroutine local n = string.rep('n', 15000)
coroutine = { create = function() error(e, 0) end, resume = c.resume }
for i = 1, 64 do Proxy:RegisterInCtrl('G' .. i, 'T', true, 'H') end
coroutine = c
function Behaviour() while true do Manager:GetUnit(n) U:BuildIntermediatePath(n, 1) Manager:Clone(n, 'x', 'B') end end
