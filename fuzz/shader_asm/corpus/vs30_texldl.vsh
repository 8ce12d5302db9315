vs_3_0
dcl_position v0
dcl_2d s0
dcl_position o0
dcl_color o1
mov o0, v0
texldl o1, c10, s0
