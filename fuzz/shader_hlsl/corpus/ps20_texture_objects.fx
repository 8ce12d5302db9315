0
Texture2D Diffuse : register(t0);
SamplerState Linear : register(s3);
TextureCube<float4> Sky;
SamplerState SkySampler : register(s1);
texture OldStyle;
sampler2D S = sampler_state { Texture = <OldStyle>; };
float4 main(float2 uv : TEXCOORD0, float3 d : TEXCOORD1) : COLOR
{
    return Diffuse.Sample(Linear, uv) * Sky.Sample(SkySampler, d) + tex2D(S, uv) + Diffuse.SampleLevel(Linear, uv, 0);
}
