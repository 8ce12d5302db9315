local t = {} for i = 1, 200 do t[i] = string.rep('x', 2^20) end
function Behaviour() while true do pcall(table.concat, t) pcall(string.format, string.rep('%s', 200), unpack(t)) coroutine.yield() end end
