// Yosys word-level cell kinds: multi-bit pins are slices of the design's
// net-id pool.
#pragma once

#include "cell/mod.h"

namespace korvel {

#define KORVEL_WORD_PENDING(K)                                                  \
    inline void eval_##K(const CellInstance&, Eval<std::uint8_t>&) {                    \
        throw InternalFault("cell kind " #K " is not implemented yet");         \
    }
KORVEL_WORD_KINDS(KORVEL_WORD_PENDING)
#undef KORVEL_WORD_PENDING

}  // namespace korvel
