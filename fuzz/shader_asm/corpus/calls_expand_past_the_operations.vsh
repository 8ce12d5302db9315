vs_3_0
dcl_position v0
dcl_position o0
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
call l1
mov o0, v0
ret
label l1
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
m4x4_sat r0, -c5_abs.wzyx, -c6_abs.wzyx
ret
