vs_2_0
#line 100 "common.vsh"
#define SOURCES c[5], \
    c4[2]
dcl_position v0
add r0, SOURCES
mov r1, c[a0.w + 3]
mov oPos, v0
#undef SOURCES
