vs_2_0
dcl_position v0
mova a0, v0
mov r0, c0[a0]
mov r1, c0[a0.xyww]
add r2, -c0[a0.w+5].x, c1[a0.y]
loop aL, i0
mov r3, c4[aL]
endloop
mov oPos, r0
