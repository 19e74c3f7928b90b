// The SSE2 path: one block in four registers, two at a time in two chains;
// rotations by shifts, by 16 through two shuffles of 16-bit halves.
#include "platform/linux/chacha_rows_kernel.h"

#ifdef ORNWICK_CHACHA_ROWS_X86

namespace {

struct Sse2Ops : XmmOps {
    static ORNWICK_CHACHA_INLINE Row Rot16(Row x) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1); }
    static ORNWICK_CHACHA_INLINE Row Rot12(Row x) { return Shifted<12>(x); }
    static ORNWICK_CHACHA_INLINE Row Rot8(Row x) { return Shifted<8>(x); }
    static ORNWICK_CHACHA_INLINE Row Rot7(Row x) { return Shifted<7>(x); }
};

} // namespace

ORNWICK_CHACHA_ROW_PATH_FUNCTIONS(Sse2, Sse2Ops)

#endif
