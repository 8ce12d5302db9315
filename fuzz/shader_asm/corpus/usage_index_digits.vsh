vs_3_0
dcl_position v0
dcl_texcoord15 v1
dcl_texcoord123 v2
dcl_color99999999999999999999 v3
mov oPos, v0
