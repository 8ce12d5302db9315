2
#include "common.fxh"
float4 main(float2 p : VPOS, float f : VFACE) : COLOR { return float4(p, f, 1) * Included; }
