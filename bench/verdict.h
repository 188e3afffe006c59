#pragma once

// The mark a benchmark prints after a figure that has a target: nothing when
// the target is met, "  MISSED" when it is not. scripts/bench-verdict fails
// the run on that word, so every benchmark spells it through this one place.

namespace tarnwick::bench {

inline const char* missedMark(bool met) { return met ? "" : "  MISSED"; }

}  // namespace tarnwick::bench
