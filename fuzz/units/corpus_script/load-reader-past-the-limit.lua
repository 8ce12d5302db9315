local big = string.rep('x', 2^24) local n = 0
load(function() n = n + 1 if n <= 80 then return big end end)
