0
texture DiffuseMap < string ResourceName = "C:\maps\wood.dds"; >;
sampler S : register(s1) = sampler_state
{
    Texture = <DiffuseMap>;
    MinFilter = Linear;
};
sampler2D T = sampler_state { Texture = (DiffuseMap); };
float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(S, uv) + tex2D(T, uv); }
