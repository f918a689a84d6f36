/*
 * Holds the GLSL programs for three jobs: lit, optionally skinned meshes, a depth-only pass over
 * such meshes, and textured quads. A vertex source pairs with the fragment source of the same
 * prefix, and each fragment `in` needs a vertex `out` of the same name and type or the program
 * does not link. The mesh pair puts out straight alpha, while kQuadFS divides alpha out, applies
 * multiplier and offset, then multiplies alpha back in, so the two call for different blend
 * functions.
 */
#pragma once
// GLSL ES 3.00 sources (WebGL2 takes them unchanged).

namespace render::shaders {

// Both Joints blocks below spell this size as a literal 128, so the three must change together. A
// std140 mat4 takes 64 bytes, which makes the block 128 * 64 = 8192 bytes, within the 16384 that
// OpenGL ES 3.0 guarantees.
constexpr int kMaxJoints = 128;

// The weights are used as given and must sum to 1: a sum of 0.5 would halve the skinned position
// and its w. The normal offset moves only the shadow lookup, not gl_Position. A zero normal is
// tested for because normalize() of it is undefined.
inline constexpr const char* kMeshVS = R"(#version 300 es
precision highp float;
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec4 a_joints;
layout(location = 4) in vec4 a_weights;
uniform mat4 u_model;
uniform mat4 u_viewProj;
uniform mat4 u_lightViewProj;
uniform bool u_skinned;
uniform float u_normalOffset;  // world units along the normal before the shadow lookup
layout(std140) uniform Joints { mat4 u_joints[128]; };
out vec3 v_normal;
out vec2 v_uv;
out vec3 v_world;
out vec4 v_light;
void main() {
  vec4 p = vec4(a_pos, 1.0);
  vec3 n = a_normal;
  if (u_skinned) {
    mat4 s = u_joints[int(a_joints.x)] * a_weights.x + u_joints[int(a_joints.y)] * a_weights.y +
             u_joints[int(a_joints.z)] * a_weights.z + u_joints[int(a_joints.w)] * a_weights.w;
    p = s * p;
    n = mat3(s) * n;
  }
  vec4 w = u_model * p;
  v_world = w.xyz;
  v_normal = mat3(u_model) * n;
  v_uv = a_uv;
  // Looking the shadow up a little off the surface keeps a face from shadowing itself.
  vec3 wn = length(v_normal) > 0.0 ? normalize(v_normal) : vec3(0.0);
  v_light = u_lightViewProj * (w + vec4(wn * u_normalOffset, 0.0));
  gl_Position = u_viewProj * w;
}
)";

// u_lightDir must have unit length, as it is not normalised here. Wrap lighting carries light past
// the edge: ndl = -0.2 with u_wrap = 0.5 gives 0.3 / 1.5 = 0.2. The shadow sum is divided by 6
// because the centre tap counts twice beside four others, and points outside the map count as lit.
// With u_nearFade = 40 shadows weaken from distance 40 and are gone at 50. The colour transform
// comes after fog, so it tints the fog too.
inline constexpr const char* kMeshFS = R"(#version 300 es
precision highp float;
precision highp sampler2DShadow;
in vec3 v_normal;
in vec2 v_uv;
in vec3 v_world;
in vec4 v_light;
uniform bool u_textured;
uniform sampler2D u_tex;
uniform vec4 u_color;
uniform bool u_lit;
uniform vec3 u_lightDir;     // towards the light
uniform vec3 u_lightColor;
uniform vec3 u_ambient;
uniform float u_wrap;
uniform bool u_shadowOn;
uniform sampler2DShadow u_shadowMap;
uniform float u_shadowAlpha;
uniform float u_shadowTexel;
uniform float u_nearFade;    // > 0: shadows fade out beyond this distance from the eye
uniform bool u_fogOn;
uniform vec3 u_fogColor;
uniform vec2 u_fogRange;
uniform vec3 u_eye;
uniform vec4 u_ctMul;
uniform vec4 u_ctAdd;
out vec4 o_color;
float shadowAt(float ndl) {
  vec3 c = v_light.xyz / v_light.w * 0.5 + 0.5;
  if (c.x <= 0.0 || c.y <= 0.0 || c.x >= 1.0 || c.y >= 1.0 || c.z >= 1.0) return 1.0;
  // Grazing faces need more slack than faces turned to the light.
  float bias = 0.0006 + 0.0024 * (1.0 - clamp(ndl, 0.0, 1.0));
  // Five filtered taps (each a 2 x 2 compare) in a rotated cross: a soft edge without blotches.
  vec2 o = vec2(u_shadowTexel * 1.6);
  vec2 q = vec2(o.x * 0.5, -o.y);
  float s = texture(u_shadowMap, vec3(c.xy, c.z - bias)) * 2.0 +
            texture(u_shadowMap, vec3(c.xy + vec2(o.x, q.x), c.z - bias)) +
            texture(u_shadowMap, vec3(c.xy + vec2(-o.x, -q.x), c.z - bias)) +
            texture(u_shadowMap, vec3(c.xy + vec2(q.x, o.y), c.z - bias)) +
            texture(u_shadowMap, vec3(c.xy + vec2(-q.x, -o.y), c.z - bias));
  return s / 6.0;
}
void main() {
  vec4 base = u_textured ? texture(u_tex, v_uv) * u_color : u_color;
  if (base.a < 0.01) discard;
  vec3 rgb = base.rgb;
  if (u_lit) {
    vec3 n = normalize(v_normal);
    if (!gl_FrontFacing) n = -n;
    float ndl = dot(n, u_lightDir);
    float d = max((ndl + u_wrap) / (1.0 + u_wrap), 0.0);
    float lightAmount = 1.0;
    if (u_shadowOn) {
      float vis = shadowAt(ndl);
      float k = u_shadowAlpha;
      if (u_nearFade > 0.0) k *= clamp(1.0 - (distance(v_world, u_eye) - u_nearFade) / (u_nearFade * 0.25), 0.0, 1.0);
      lightAmount = 1.0 - k * (1.0 - vis);
    }
    rgb = rgb * (u_ambient + u_lightColor * d * lightAmount);
  }
  if (u_fogOn) {
    float f = clamp((distance(v_world, u_eye) - u_fogRange.x) / max(u_fogRange.y - u_fogRange.x, 1.0), 0.0, 1.0);
    rgb = mix(rgb, u_fogColor, f);
  }
  vec4 c = clamp(vec4(rgb, base.a) * u_ctMul + u_ctAdd, 0.0, 1.0);
  o_color = c;
}
)";

// Reuses locations 0, 3 and 4 of kMeshVS, so one vertex setup can serve both. The skinning must
// stay identical to the one there, or the depth would no longer match the drawn shape.
inline constexpr const char* kDepthVS = R"(#version 300 es
precision highp float;
layout(location = 0) in vec3 a_pos;
layout(location = 3) in vec4 a_joints;
layout(location = 4) in vec4 a_weights;
uniform mat4 u_model;
uniform mat4 u_viewProj;
uniform bool u_skinned;
layout(std140) uniform Joints { mat4 u_joints[128]; };
void main() {
  vec4 p = vec4(a_pos, 1.0);
  if (u_skinned) {
    mat4 s = u_joints[int(a_joints.x)] * a_weights.x + u_joints[int(a_joints.y)] * a_weights.y +
             u_joints[int(a_joints.z)] * a_weights.z + u_joints[int(a_joints.w)] * a_weights.w;
    p = s * p;
  }
  gl_Position = u_viewProj * (u_model * p);
}
)";

// Depth is written without any code here, but the program still needs a fragment stage to link.
// Alpha is not looked at, so see-through texels leave depth like solid ones.
inline constexpr const char* kDepthFS = R"(#version 300 es
precision mediump float;
void main() {}
)";

// Particles and the 2D layer share one vertex layout: position, uv, colour multiplier, offset.
inline constexpr const char* kQuadVS = R"(#version 300 es
precision highp float;
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_mul;
layout(location = 3) in vec4 a_add;
uniform mat4 u_mvp;
out vec2 v_uv;
out vec4 v_mul;
out vec4 v_add;
void main() {
  v_uv = a_uv;
  v_mul = a_mul;
  v_add = a_add;
  gl_Position = u_mvp * vec4(a_pos, 1.0);
}
)";

// Textures hold premultiplied alpha; the colour transform works on straight colour.
inline constexpr const char* kQuadFS = R"(#version 300 es
precision mediump float;
in vec2 v_uv;
in vec4 v_mul;
in vec4 v_add;
uniform sampler2D u_tex;
uniform bool u_premultipliedOut;
out vec4 o_color;
void main() {
  vec4 t = texture(u_tex, v_uv);
  vec3 straight = t.a > 0.0 ? t.rgb / t.a : vec3(0.0);
  vec4 c = clamp(vec4(straight, t.a) * v_mul + v_add, 0.0, 1.0);
  o_color = vec4(c.rgb * c.a, c.a);
}
)";

}  // namespace render::shaders
