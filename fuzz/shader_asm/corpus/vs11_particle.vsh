vs_1_1
dcl_position v0
dcl_color v1
dcl_texcoord0 v2
dcl_texcoord1 v3
m4x4 r0, v0, c0
add r0.xy, r0.xy, v2.xy
m4x4 oPos, r0, c4
mov oT0.xy, v3.xy
mov oD0, v1
