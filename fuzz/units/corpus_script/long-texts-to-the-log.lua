-- Long texts of the script's own to the log: its lines, and errors of a text each from coroutine creations and handlers.
local e = string.rep('e', 2 ^ 16) local n = 0 local c = coroutine
coroutine = { create = function() n = n + 1 error(n .. e, 0) end, resume = c.resume }
for i = 1, 64 do Proxy:RegisterInCtrl('G' .. i, 'T', true, 'H' .. i) end
coroutine = c
function Behaviour() while true do _ToLog(e) end end
