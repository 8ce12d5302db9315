vs_2_0
dcl_position v0
mov oPos, v0
call l3
callnz l2047, b0
ret
label l2
ret
