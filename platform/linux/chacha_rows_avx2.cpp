// The AVX2 path (compiled with -mavx2): two blocks in one register, one a
// lane, and two such registers in two chains; rotations by 16 and 8 as byte
// shuffles.
#include "platform/linux/chacha_rows_kernel.h"

#ifdef ORNWICK_CHACHA_ROWS_X86

namespace {

#define ORNWICK_CHACHA_ROT16 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13
#define ORNWICK_CHACHA_ROT8 3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14

struct Avx2Ops : YmmOps {
    static ORNWICK_CHACHA_INLINE Row Rot16(Row x)
    {
        return _mm256_shuffle_epi8(x, _mm256_setr_epi8(ORNWICK_CHACHA_ROT16, ORNWICK_CHACHA_ROT16));
    }
    static ORNWICK_CHACHA_INLINE Row Rot12(Row x) { return Shifted<12>(x); }
    static ORNWICK_CHACHA_INLINE Row Rot8(Row x)
    {
        return _mm256_shuffle_epi8(x, _mm256_setr_epi8(ORNWICK_CHACHA_ROT8, ORNWICK_CHACHA_ROT8));
    }
    static ORNWICK_CHACHA_INLINE Row Rot7(Row x) { return Shifted<7>(x); }
};

} // namespace

ORNWICK_CHACHA_ROW_PATH_FUNCTIONS(Avx2, Avx2Ops)

#endif
