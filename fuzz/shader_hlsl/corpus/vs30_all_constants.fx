3
float4x4 WVP : register(c0);
float4 InstanceData[228] : register(c20);
float4 Last : register(c255);
struct VS_OUT { float4 pos : POSITION; float4 t : TEXCOORD0; };
VS_OUT main(float4 p : POSITION, float i : TEXCOORD0)
{
    VS_OUT o;
    o.pos = mul(p, WVP) + InstanceData[int(i)];
    o.t = Last;
    return o;
}
