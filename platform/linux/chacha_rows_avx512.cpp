// The AVX-512VL path (compiled with -mavx512vl): the AVX2 path's layout,
// every rotation one instruction.
#include "platform/linux/chacha_rows_kernel.h"

#ifdef ORNWICK_CHACHA_ROWS_X86

namespace {

struct Avx512Ops : YmmOps {
    static ORNWICK_CHACHA_INLINE Row Rot16(Row x) { return _mm256_rol_epi32(x, 16); }
    static ORNWICK_CHACHA_INLINE Row Rot12(Row x) { return _mm256_rol_epi32(x, 12); }
    static ORNWICK_CHACHA_INLINE Row Rot8(Row x) { return _mm256_rol_epi32(x, 8); }
    static ORNWICK_CHACHA_INLINE Row Rot7(Row x) { return _mm256_rol_epi32(x, 7); }
};

} // namespace

ORNWICK_CHACHA_ROW_PATH_FUNCTIONS(Avx512, Avx512Ops)

#endif
