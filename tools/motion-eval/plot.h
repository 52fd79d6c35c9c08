#pragma once
// The evaluation's picture: above, a head turn's yaw as the runtime shows it
// 20 ms after each push, true, with zero velocity and with the estimate;
// below, the RMS orientation error of the moderate motions against the
// horizon, at each sample rate of the lower noise.
#include <string>
#include <vector>

#include "tools/lens/lens_plot.h"
#include "tools/motion-eval/report.h"

namespace morvane::motion {

inline constexpr int kPlotWidth = 900;
inline constexpr int kPlotHeight = 760;

inline constexpr lens::Rgb kTrueColour{255, 255, 255};
inline constexpr lens::Rgb kZeroColour{255, 80, 80};
inline constexpr lens::Rgb kEstimateColour{80, 230, 80};

// `turn`: the run whose head turn is drawn; `curves`: the runs whose error
// curves are drawn (one colour each).
lens::Image PlotMotion(const RunResult& turn, const std::vector<const RunResult*>& curves);

}  // namespace morvane::motion
