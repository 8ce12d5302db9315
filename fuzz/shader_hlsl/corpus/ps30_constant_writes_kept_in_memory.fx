2float4 c;
struct H { float4 a[20]; };
float4 main(float4 v : TEXCOORD0) : COLOR
{
    float4 t[20];
    H h;
    for (int j = 0; j < 20; j++) { t[j] = v; h.a[j] = v; }
    float4 x = v;
    for (int i = 0; i < int(c.x * 100.0); i++, t[0] = x, t[1] = x) {
        t[2] = x; t[3] += x; h.a[4] = x;
        x += t[i % 20] + h.a[7];
    }
    return x;
}
