; Shadow volumes: vertices whose normal points along the light's travel are
; pushed away from the light by the extrusion length; every vertex moves by
; the shift along the light.
;   v0 position (object), v1 normal (object, not normalised)
;   c0-c3 view x projection (transposed), c4-c7 world (transposed),
;   c8 light vector (w 0), c9 length in x, y, z and w, c10 (0, 1, 0, 0),
;   c11 shift in x, y, z and w
vs_1_1
dcl_position v0
dcl_normal v1
; n = normalise(world3x3 * normal)
dp3 r0.x, v1, c4
dp3 r0.y, v1, c5
dp3 r0.z, v1, c6
dp3 r0.w, r0, r0
rsq r0.w, r0.w
mul r0.xyz, r0.xyz, r0.w
; e = (n . light >= 0) ? 1 : 0
dp3 r1.x, r0, c8
sge r1.x, r1.x, c10.x
; p = world * position, w 1
m4x4 r2, v0, c4
mov r2.w, c10.y
; p += light * length * e
mov r3, c9
mul r3.xyz, r3.xyz, c8.xyz
mad r2.xyz, r3.xyz, r1.xxx, r2.xyz
; p += light * shift
mov r4, c11
mad r2.xyz, r4.xyz, c8.xyz, r2.xyz
m4x4 oPos, r2, c0
