2float4 c;
struct P { float4 a, b; };
void f(inout float4 a[20], float4 x)
{
    for (int i = 0; i < int(c.x * 100.0); i++) { a[0] = x; a[1] = x; a[2].y = x.x; }
}
float4 main(float4 v : TEXCOORD0) : COLOR
{
    float4 t[20];
    P p[10];
    for (int j = 0; j < 20; j++) { t[j] = v; p[j % 10].a = v; p[j % 10].b = v; }
    float4 u[20] = t;
    float4 x = v;
    f(u, x);
    for (int i = 0; i < int(c.x * 100.0); i++) { u[3] = x; p[2].a = x; p[3].b.z = x.w; }
    p[int(x.y) % 10].b = x;
    t = u;
    return x + t[int(x.x) % 20] + p[4].a;
}
