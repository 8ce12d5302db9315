3
struct VO { float4 pos : POSITION; float4 a : TEXCOORD8; float4 b : TEXCOORD15; float2 c : TEXCOORD7; };
VO main(float4 p : POSITION)
{
    VO o;
    o.pos = p;
    o.a = p * 0.5;
    o.b = 1;
    o.c = p.xy;
    return o;
}
