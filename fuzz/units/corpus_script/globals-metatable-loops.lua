-- The globals table's metamethods never run where no budget does.
function Behaviour() while true do coroutine.yield(Missing) end end
Proxy:RegisterInCtrl('Tuned', 'T', false, 'H')
rawset(_G, 'Tuned', nil)
setmetatable(_G, { __index = function() while true do end end, __newindex = function() while true do end end })
