function Behaviour()
  while true do
    xpcall(function() while true do end end, function(e) while true do end end)
    xpcall(function() while true do end end, coroutine.wrap(function(e) while true do end end))
  end
end
