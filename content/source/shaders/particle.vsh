; Cloud particles: each corner of a particle's square is moved away from the
; particle's centre in view space, so the square always faces the camera.
; The renderer draws them without device fog, so they take the scene's haze
; here: the alpha falls with the view depth z as exp(-density * z), the
; exponential fog of "Fog.Density" (0.00009), and a far cloud fades into the
; sky's horizon behind it as the ground does into the fog.
;   v0 particle centre (world), v1 colour, v2 corner offset (view x, y),
;   v3 texture coordinates
;   c0-c3 ViewMatrix (transposed), c4-c7 ProjectionMatrix (transposed),
;   c8 (1, 0, 0, 0)
;   c9.x -density / ln 2, for the base-2 exp
vs_1_1
dcl_position v0
dcl_color v1
dcl_texcoord0 v2
dcl_texcoord1 v3
def c9, -0.000129843, 0, 0, 0
dp4 r0.x, v0, c0
dp4 r0.y, v0, c1
dp4 r0.z, v0, c2
dp4 r0.w, v0, c3
add r0.xy, r0.xy, v2.xy
m4x4 oPos, r0, c4
mov oT0.xy, v3.xy
mul r1.x, r0.z, c9.x
exp r1.x, r1.x
mov r2, v1
mul r2.w, v1.w, r1.x
mov oD0, r2
