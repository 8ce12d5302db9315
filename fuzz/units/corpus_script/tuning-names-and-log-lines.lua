for i = 1, 3000 do Proxy:GetCtrlValue('a' .. i) Proxy:RegisterInCtrl('g', 'x\n' .. i, true, 'h') end Proxy:GetCtrlValue(string.rep('.', 300))
function Behaviour() while true do _ToLog(string.rep('z', 20000)) end end
