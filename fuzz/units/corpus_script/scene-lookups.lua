local s = lua_Scene() for i = 1, 1e6 do s:GetObject('x' .. i % 100) s:GetGeomObject('y') end
