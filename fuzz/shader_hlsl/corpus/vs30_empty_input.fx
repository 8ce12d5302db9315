3
struct VS_IN { };
struct VS_OUT { float4 pos : POSITION; };
VS_OUT main(VS_IN i) { VS_OUT o; o.pos = ONE; return o; }
