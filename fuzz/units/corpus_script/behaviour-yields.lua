local n = 0
function Behaviour() while true do n = n + 1 coroutine.yield(n) end end
