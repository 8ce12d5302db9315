#define A0 x+x
#define A1 A0+A0
#define A2 A1+A1
#define A3 A2+A2
#define A4 A3+A3
#define A5 A4+A4
#define PASTE(a, b) a##b
float4 main(float4 c : COLOR0) : COLOR { float x = c.x; return PASTE(A, 5); }
