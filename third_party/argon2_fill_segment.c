/* Picks the library's block filler for this processor: AVX-512 or AVX2 where the CPU has
 * them, otherwise the SSE2 build every x86-64 processor runs. */
#include "argon2_names.h"

#include "core.h"

void quobe_a2_fill_segment_avx512f(const argon2_instance_t *instance, argon2_position_t position);
void quobe_a2_fill_segment_avx2(const argon2_instance_t *instance, argon2_position_t position);
void quobe_a2_fill_segment_sse2(const argon2_instance_t *instance, argon2_position_t position);

/* The widest filler allowed (3 AVX-512, 2 AVX2, 1 SSE2): tests lower it to check the
 * narrower ones on a processor that has the wider. */
int quobe_a2_filler_limit = 3;

void fill_segment(const argon2_instance_t *instance, argon2_position_t position) {
  if (quobe_a2_filler_limit >= 3 && __builtin_cpu_supports("avx512f")) {
    quobe_a2_fill_segment_avx512f(instance, position);
  } else if (quobe_a2_filler_limit >= 2 && __builtin_cpu_supports("avx2")) {
    quobe_a2_fill_segment_avx2(instance, position);
  } else {
    quobe_a2_fill_segment_sse2(instance, position);
  }
}
