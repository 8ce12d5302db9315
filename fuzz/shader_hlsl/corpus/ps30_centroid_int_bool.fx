2
struct PS_IN { float4 col : COLOR0_centroid; float2 uv : TEXCOORD1_CENTROID; float3 n : TEXCOORD2; };
int Mode : register(c2);
bool Enabled : register(c3);
int2 Size : register(c4);
float4 main(PS_IN i, float3 t : TEXCOORD1_centroid) : COLOR
{
    float4 r = i.col * i.uv.x + float4(i.n, Mode) + Size.xyxy;
    if (Enabled) r += t.x;
    return r;
}
