5
float4 main(float4 p : POSITION, float s : PSIZE, float3 b : BINORMAL) : POSITION { return p * s + b.x; }
