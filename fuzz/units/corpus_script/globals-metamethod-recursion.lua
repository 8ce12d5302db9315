Depth = 0 Vector = nil
setmetatable(_G, { __index = function() Depth = Depth + 1
  if Depth % 1000 == 0 then return coroutine.wrap(function() return U:GetPosition() end)() end
  return U:GetPosition() end })
U:GetPosition()
