for i = 1, 32769 do Manager:AddCustomPathPoint(i, i % 7, 0) end Manager:BuildCustomPath('P', 'Points')
for i = 1, 8 do Manager:AddCustomPathPoint(i, i % 7, 0) end Manager:BuildCustomPath('Q', 'Points') U:SetCustomPath('Q') Manager:OutputDebugInfo(true)
