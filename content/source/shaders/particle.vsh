; Cloud particles: each corner of a particle's square is moved away from the
; particle's centre in view space, so the square always faces the camera.
; The renderer draws them without device fog, so they take the scene's haze
; here: the alpha falls with the view depth z as exp(-density * z), the
; exponential fog of "Fog.Density" (0.00009), and a far cloud fades into the
; sky's horizon behind it as the ground does into the fog.
;
; What a particle costs is the pixels its square covers, and near the eye a
; square covers much of the frame. Three things keep that down:
; - The near fade: a particle's alpha also fades with its depth measured in
;   its own size s (the corner offset's length): fully there from z = 2s on
;   (where the square spans about a fifth of the frame), gone at z = s and
;   nearer.
; - Hidden particles cover nothing: one whose alpha is 1/255 or less would
;   lose every texel to the renderer's alpha test, so its four corners go to
;   one point beyond the far plane instead. That takes every particle at or
;   behind the eye too.
; - The trim: "Particle.tga" is clear (alpha 1/255 or less) outside the
;   middle 96 x 96 of its 128 x 128 texels, and its mip levels stay clear
;   nearly as far out. A particle nearer than 8s gets a square 0.78 of its
;   size with texture coordinates cut alike about the middle: the same texels
;   land on the same pixels, and only the clear border, 40% of the square, is
;   left out. At 8s the square still spans 11 pixels or more on a frame 128
;   pixels wide, drawn from mip levels that are clear in that border.
;   v0 particle centre (world), v1 colour, v2 corner offset (view x, y),
;   v3 texture coordinates
;   c0-c3 ViewMatrix (transposed), c4-c7 ProjectionMatrix (transposed),
;   c8 (1, 0, 0, 0)
;   c9.x -density / ln 2, for the base-2 exp; c9.y the smallest squared size
;   c10.xy near fade: alpha factor = z / s * c10.x + c10.y, within 0..1;
;   c10.z the alpha a particle needs to be drawn (1/255)
;   c11 the point beyond the far plane that hidden particles collapse to
;   c12.x the trim's depth in sizes, c12.y its scale less 1, c12.zw (-0.5, 0.5)
vs_1_1
dcl_position v0
dcl_color v1
dcl_texcoord0 v2
dcl_texcoord1 v3
def c9, -0.000129843, 0.000001, 0, 0
def c10, 1, -1, 0.00392157, 0
def c11, 0, 0, 2, 1
def c12, 8, -0.21875, -0.5, 0.5
dp4 r0.x, v0, c0
dp4 r0.y, v0, c1
dp4 r0.z, v0, c2
dp4 r0.w, v0, c3
; r3.x = z / s
mul r3.xy, v2.xy, v2.xy
add r3.x, r3.x, r3.y
max r3.x, r3.x, c9.y
rsq r3.x, r3.x
mul r3.x, r0.z, r3.x
; the trim: r7.x the square's scale, r7.y the texture coordinates' shift
slt r7.x, r3.x, c12.x
mad r7.x, r7.x, c12.y, c8.x
mad r7.y, r7.x, c12.z, c12.w
mad r0.xy, v2.xy, r7.x, r0.xy
mad oT0.xy, v3.xy, r7.x, r7.y
m4x4 r4, r0, c4
; the haze
mul r1.x, r0.z, c9.x
exp r1.x, r1.x
; the near fade
mad r3.x, r3.x, c10.x, c10.y
max r3.x, r3.x, c9.z
min r3.x, r3.x, c8.x
mul r1.x, r1.x, r3.x
mov r2, v1
mul r2.w, v1.w, r1.x
mov oD0, r2
; drawn only when some texel can pass the alpha test
slt r5.x, c10.z, r2.w
add r6, r4, -c11
mad oPos, r6, r5.x, c11
