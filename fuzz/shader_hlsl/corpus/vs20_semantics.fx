1
float4x4 WVP : register(c0);
struct VS_IN { float4 pos : POSITION; float3 n : NORMAL; float3 t : TANGENT; float3 b : BINORMAL;
  float4 bw : BLENDWEIGHT; float4 bi : BLENDINDICES; float4 col : COLOR0; float2 uv : TEXCOORD0; };
struct VS_OUT { float4 pos : POSITION; float4 col : COLOR0; float3 l : TEXCOORD1; };
VS_OUT main(VS_IN i) { VS_OUT o; o.pos = mul(i.pos, WVP); o.col = i.col * i.bw + i.bi; o.l = i.t + i.b + i.n; return o; }
