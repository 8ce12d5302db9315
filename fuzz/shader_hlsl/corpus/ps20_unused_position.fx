0
struct VS_OUT { float4 pos : POSITION; float4 col : COLOR0; float2 uv : TEXCOORD1; };
float4 main(VS_OUT i) : COLOR { return i.col * i.uv.x; }
