0
string Description = "a\b\";
float Power < string UIName = "P \"x\""; float UIMin = 0.0; > : register(c2) = 2.0;
float1 K : register(c3);
float4 main(float2 uv : TEXCOORD0) : COLOR { float1 a = K; a.x = uv.x; a.r += Power; return a; }
