function Behaviour() while true do for i = 1, 1900000 do end coroutine.yield() end end
