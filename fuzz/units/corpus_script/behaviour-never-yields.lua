function Behaviour() while true do end end
