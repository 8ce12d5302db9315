vs_1_1
#define M0
#define M1 M0
#define M2 M1
#define M3 M2
M3,M3,M3,M3
mov oPos, c0
