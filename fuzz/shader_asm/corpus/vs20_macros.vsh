#define X c2
#include "common.vsh"
vs_2_0
dcl_position v0
mova a0.x, c0.x
mov r0, c[a0.x + 3]
call l0
mov oPos, X
ret
label l0
sincos r1.xy, r0.x, c4, c5
ret
