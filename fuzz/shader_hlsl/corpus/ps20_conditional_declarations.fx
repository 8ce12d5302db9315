0
#ifdef ONE
sampler2D Tint : register(s1);
float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(Tint, uv) * ONE; }
#else
float4 Tint;
float4 main(float2 uv : TEXCOORD0) : COLOR { return Tint; }
#endif
