0
struct VS_INPUT {};
float4 main(VS_INPUT i) : COLOR { return float4(0.25, 0.5, 0.75, 1); }
