for i = 1, 5000 do Manager:AddNodesToCollectionByPosition('C' .. i, 0, 0, 0, -1) end for i = 1, 1e6 do U:GetRandomSurfacePositionCollection('None') end
