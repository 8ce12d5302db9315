-- Tuning registrations past their count and names past their length.
local long = string.rep('g', 2 ^ 20)
for i = 1, 100 do Proxy:RegisterInCtrl(long .. i, 'T', true, long .. 'h' .. i) end
for i = 1, 3000 do Proxy:RegisterInCtrl('G', 'T', true, 'H') end
