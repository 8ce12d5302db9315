vs_3_0
dcl_position v0
dcl_position o0
dcl_texcoord8 o1
dcl_texcoord15 o2
dcl_texcoord8 o3
mov o0, v0
mov o1, v0
mov o2, v0
mov o3, v0
