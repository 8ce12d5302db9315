-- Animation names that share one string hash (each part one of two 16-byte pairs), added and looked up; a unit that logs past its room while another never yields.
local P = {
  { 'hsreltpusctapirh', 'hs\047\127\007Z\024\004sc1\123\011O\026\247' },
  { 'gwprrpmuehueqmxa', 'gw\179X\215\138\197\230eh2\127\012S\032\240' },
  { 'vycfysbjyaiptxmw', 'vy\032\128\020Y\010\249ya\172V\217\146\197\232' },
  { 'znmxzsoeldbepgiv', 'zn\042\146\021Y\023\244ld\031\127\011M\017\005' },
  { 'nyujnqmslrsnshkv', 'ny2\132\009W\021\002lr\182T\216\130\195\231' },
  { 'aitvwfwkrssdwugu', 'ai\183\092\220\128\207\220rs0\126\018\091\015\004' },
  { 'sijdcpupclzcneaj', 'si\039\126\254U\029\255cl7\125\009K\009\249' },
  { 'hbjacdtrbgnjtiew', 'hb\173G\200\126\204\227bg\043\132\015O\013\006' },
}
local A = Manager:GetUnit('A') or U
for n = 0, 255 do
  local name = ''
  for c = 1, #P do name = name .. P[c][math.floor(n / 2 ^ (c - 1)) % 2 + 1] end
  A:AddMatrixAnimation(name, 0, n % 50 + 1)
  A:GetAnimationLength(name)
end
function Behaviour() while true do _ToLog(string.rep('t', 4000)) end end
