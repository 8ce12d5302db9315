vs_3_0
dcl_position v0
dcl_texcoord3 v12
dcl_position o0
dcl_texcoord o12
defi i0, 2, 0, 1, 0
mov o0, v0
mova a0.x, c0.x
loop aL, i0
mov r0, v[aL + 12]
add r0, r0, c[aL]
mov o[a0.x + 12], r0
mov r1, c0[a0]
endloop
