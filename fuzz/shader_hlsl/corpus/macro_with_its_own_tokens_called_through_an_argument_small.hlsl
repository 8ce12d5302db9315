#define F(a) (a+{{{{a)
#define ID(a) a
float4 main(float4 c : COLOR0) : COLOR { float x = c.x; return ID(F)(ID(F)(ID(F)(x))); }
