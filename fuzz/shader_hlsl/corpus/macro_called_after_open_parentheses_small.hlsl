#define F(a) (a+a)
#define G y(z F
float4 main(float4 c : COLOR0) : COLOR { float x = c.x; return G(G(G(G(G(G(G(G(x)))))))); }
