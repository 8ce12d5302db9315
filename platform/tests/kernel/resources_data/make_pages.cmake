# Writes OUT: 256 blocks of 4 KiB, each its number over and over, so that a
# page read back from the wrong place shows.
set(text "")
foreach(i RANGE 255)
  string(LENGTH "${i}" digits)
  math(EXPR pad "4 - ${digits}")
  string(REPEAT "0" ${pad} zeros)
  string(REPEAT "[block ${zeros}${i}] " 320 block) # 13 bytes x 320 = 4160
  string(SUBSTRING "${block}" 0 4096 block)
  string(APPEND text "${block}")
endforeach()
file(WRITE "${OUT}" "${text}")
