for i = 1, 3000 do local s = i % 2 == 0 and 45 or -45 Manager:AddCustomPathPoint(s, s, 0) end Manager:BuildCustomPath('P', 'PointsSurface')
