#pragma once
// The lowest position the run's progress bar takes: at 0 % it still shows a
// sliver, so that an idle bar reads as a progress bar and not as an empty frame.
inline constexpr int kProgressFloor = 2;
