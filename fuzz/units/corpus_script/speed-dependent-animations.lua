-- Many speed-dependent animations, named again with new speeds, with speeds that are not numbers a speed may be.
for i = 1, 20000 do U:AddMatrixAnimation('a' .. i, 0, 1) end
for i = 1, 20000 do U:AddSpeedDependentAnimation('a' .. i, 1) end
for _, s in ipairs({ 0, -1, 0/0, 1/0, -1/0, 1e-30, 1e30 }) do U:AddSpeedDependentAnimation('a1', s) end
U:SetSpeed(1e30)
function Behaviour() for i = 1, 1e9 do U:AddSpeedDependentAnimation('a' .. (i % 20000 + 1), i) if i % 1000 == 0 then coroutine.yield() end end end
