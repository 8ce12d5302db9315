0float4x4 WVP : WORLDVIEWPROJECTION;
texture Tex;
sampler S = sampler_state { Texture = <Tex>; };
struct VO { float4 p : POSITION; float2 uv : TEXCOORD0; };
VO VS(float4 p : POSITION, float2 uv : TEXCOORD0) { VO o; o.p = mul(p, WVP); o.uv = uv; return o; }
float4 main(VO i) : COLOR { return tex2D(S, i.uv); }
technique T0 < string Name = "x"; >
{
    pass P0
    {
        ZEnable = true;
        CullMode = None;
        VertexShader = compile vs_2_0 VS();
        PixelShader = compile ps_2_0 main();
    }
}
