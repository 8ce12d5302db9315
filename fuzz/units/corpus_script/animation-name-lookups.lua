-- Animation names at and past the length a name may have, and a behaviour of look-ups by name without end.
local n = string.rep('n', 256)
U:AddMatrixAnimation(n, 0, 1) U:AddMatrixAnimation(n .. 'x', 0, 1) U:AddSkeletalAnimation(n .. 'x', 'A', 'B', 0, 1)
U:SetCollisionExternalAnimation(n, 1, 0, true, false) U:SetCollisionExternalAnimation(n .. 'x', 1, 0, true, false)
function Behaviour() for i = 1, 1e9 do U:IsAnimationStarted('a' .. i) U:GetAnimationSpeed(n) U:GetAnimationLength(n) end end
