local line = string.rep('p', 2^16) print(line, 1, true, nil)
function Behaviour() while true do print(line) end end
