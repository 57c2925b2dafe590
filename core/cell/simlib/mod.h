// Yosys word-level cell kinds.  Multi-bit pins are slices of the design's
// net-id pool (layouts in word.h and next to each family); the rules are
// inline so the evaluation pass expands them in place, with their rare wide
// paths out of line.
#pragma once

#include "cell/simlib/arith_more.h"
#include "cell/simlib/arithmetic.h"
#include "cell/simlib/bitwise.h"
#include "cell/simlib/bool_ops.h"
#include "cell/simlib/effects.h"
#include "cell/simlib/logic_reduce_ops.h"
#include "cell/simlib/memory.h"
#include "cell/simlib/more_logic.h"
#include "cell/simlib/mux.h"
#include "cell/simlib/shift_more.h"
#include "cell/simlib/shift_ops.h"
#include "cell/simlib/storage.h"
#include "cell/simlib/storage_more.h"
#include "cell/simlib/wiring.h"
