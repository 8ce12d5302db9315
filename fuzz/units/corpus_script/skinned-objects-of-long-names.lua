-- Skeletal animations over many skinned objects of long names, for the unit and for wrapped objects.
local long = string.rep('s', 250)
for i = 1, 2000 do U:AddSkeletalAnimation('k' .. i, 'Root', long .. i, 0, 1) end
local scene = Proxy:GetScene()
for i = 1, 200 do
  local object = scene and scene:GetGeomObject(long .. i)
  if object then object:AddSkeletalAnimation('g' .. i, 'Root', 0, 1) end
end
function Behaviour() while true do U:AddSkeletalAnimation('k', 'Root', long, 0, 1) coroutine.yield() end end
