/*
 * Draws two stacked charts into one image: a head turn's yaw over time above, orientation error
 * against horizon below. PlotMotion picks the data ranges, builds a Panel for each chart, and
 * hands it to Axes and Curve, which turn data into pixels through Panel::X and Panel::Y. Lines end
 * in Line, which clips to the panel, and Set, which checks the image bounds; text goes straight to
 * lens::DrawText. Later drawing covers earlier drawing, so the order of calls decides what stays
 * visible.
 */
#include "tools/motion-eval/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/lens/text.h"

namespace morvane::motion {
namespace {

using lens::Image;
using lens::Rgb;

constexpr Rgb kBackground{16, 16, 16};
constexpr Rgb kAxis{110, 110, 110};
constexpr Rgb kGrid{40, 40, 40};
constexpr Rgb kCaption{200, 200, 200};
// Indexed by a run's place in `curves`; runs from the fourth on share the last colour.
constexpr Rgb kRateColours[] = {{90, 200, 255}, {255, 210, 60}, {230, 110, 255}, {160, 160, 160}};

// A rectangle of the image with data ranges on both axes.
struct Panel {
    int left, top, width, height;
    double x0, x1, y0, y1;

    // The factor is width - 1 so that x1 lands on the panel's last column. With left 70, width 800
    // and a range of 0 to 50, x = 10 gives 70 + round(159.8) = 230. x0 and x1 must differ, as
    // their difference is the divisor.
    int X(double x) const { return left + static_cast<int>(std::lround((x - x0) / (x1 - x0) * (width - 1))); }
    int Y(double y) const {
        // Image rows grow downwards, so the value is subtracted from the bottom row: y0 maps to
        // top + height - 1 and y1 to top.
        return top + height - 1 - static_cast<int>(std::lround((y - y0) / (y1 - y0) * (height - 1)));
    }
};

void Set(Image& image, int x, int y, Rgb colour) {
    if (x >= 0 && y >= 0 && x < image.width && y < image.height) {
        image.Set(x, y, colour);
    }
}

// A straight line, clipped to the panel; `dash` pixels on and off (0: solid).
void Line(Image& image, const Panel& panel, int x0, int y0, int x1, int y1, Rgb colour, int dash = 0) {
    // Stepping along the longer axis leaves no gaps. From (0,0) to (4,2) there are 4 steps, and
    // the truncating division gives y = 0, 0, 1, 1, 2.
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; ++i) {
        // Equal end points give zero steps; the test avoids dividing by it and one pixel is drawn.
        const int x = steps == 0 ? x0 : x0 + (x1 - x0) * i / steps;
        const int y = steps == 0 ? y0 : y0 + (y1 - y0) * i / steps;
        // Counted from the line's own start: with dash 4, steps 0 to 3 are drawn and 4 to 7
        // skipped.
        if (dash > 0 && (i / dash) % 2 == 1) {
            continue;
        }
        // Tested per pixel, so a line that leaves the panel keeps the part inside it.
        if (x >= panel.left && x < panel.left + panel.width && y >= panel.top && y < panel.top + panel.height) {
            Set(image, x, y, colour);
        }
    }
}

void Curve(Image& image, const Panel& panel, const std::vector<double>& xs, const std::vector<double>& ys, Rgb colour,
           int dash = 0) {
    // The shorter list sets the length; fewer than two points draw nothing.
    for (std::size_t i = 1; i < xs.size() && i < ys.size(); ++i) {
        Line(image, panel, panel.X(xs[i - 1]), panel.Y(ys[i - 1]), panel.X(xs[i]), panel.Y(ys[i]), colour, dash);
    }
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Frame, grid lines and their figures every `xStep` and `yStep`.
void Axes(Image& image, const Panel& panel, double xStep, double yStep, const std::string& xLabel,
          const std::string& yLabel, const std::string& title) {
    // Starts at the first multiple of the step at or above x0. Repeated adding drifts, and the
    // 1e-9 keeps the line at x1 from being lost to it. The step must be positive or the loop does
    // not end.
    for (double x = std::ceil(panel.x0 / xStep) * xStep; x <= panel.x1 + 1e-9; x += xStep) {
        Line(image, panel, panel.X(x), panel.top, panel.X(x), panel.top + panel.height - 1, kGrid);
        // Rounding to thousandths prints a sum that drifted off zero as 0 instead of something
        // like 1e-17.
        const std::string text = Number(std::round(x * 1000) / 1000);
        lens::DrawText(image, panel.X(x) - static_cast<int>(text.size()) * lens::kGlyphAdvance / 2,
                       panel.top + panel.height + 4, text, kCaption);
    }
    for (double y = std::ceil(panel.y0 / yStep) * yStep; y <= panel.y1 + 1e-9; y += yStep) {
        Line(image, panel, panel.left, panel.Y(y), panel.left + panel.width - 1, panel.Y(y), kGrid);
        const std::string text = Number(std::round(y * 1000) / 1000);
        lens::DrawText(image, panel.left - 6 - static_cast<int>(text.size()) * lens::kGlyphAdvance, panel.Y(y) - 3,
                       text, kCaption);
    }
    const int right = panel.left + panel.width - 1;
    const int bottom = panel.top + panel.height - 1;
    // The frame comes after the grid, so grid lines that fall on the edges do not cover it.
    Line(image, panel, panel.left, panel.top, right, panel.top, kAxis);
    Line(image, panel, panel.left, bottom, right, bottom, kAxis);
    Line(image, panel, panel.left, panel.top, panel.left, bottom, kAxis);
    Line(image, panel, right, panel.top, right, bottom, kAxis);
    lens::DrawText(image, panel.left + panel.width / 2 - static_cast<int>(xLabel.size()) * lens::kGlyphAdvance / 2,
                   panel.top + panel.height + 4 + lens::kLineAdvance + 2, xLabel, kCaption);
    lens::DrawText(image, panel.left, panel.top - lens::kLineAdvance - 4, yLabel, kCaption);
    lens::DrawText(image, panel.left + panel.width - static_cast<int>(title.size()) * lens::kGlyphAdvance,
                   panel.top - lens::kLineAdvance - 4, title, kCaption);
}

void Legend(Image& image, int x, int y, const std::vector<std::pair<std::string, Rgb>>& entries, int dash = 0) {
    // Line needs a panel to clip to; this one spans the image. Its data ranges are not used, since
    // the coordinates are already pixels.
    const Panel everywhere{0, 0, image.width, image.height, 0, 1, 0, 1};
    for (const auto& [text, colour] : entries) {
        Line(image, everywhere, x, y + 3, x + 20, y + 3, colour, dash);
        lens::DrawText(image, x + 26, y, text, colour);
        y += lens::kLineAdvance + 2;
    }
}

// Largest magnitude in the list, but at least `floor`, which is also the result for an empty list.
// Infinities and NaN are passed over so that they cannot spoil an axis range.
double Largest(const std::vector<double>& values, double floor) {
    double largest = floor;
    for (double value : values) {
        if (std::isfinite(value)) {
            largest = std::max(largest, std::fabs(value));
        }
    }
    return largest;
}

}  // namespace

Image PlotMotion(const RunResult& turn, const std::vector<const RunResult*>& curves) {
    Image image(kPlotWidth, kPlotHeight, kBackground);

    // The head turn.
    const double yawRange = std::ceil(Largest(turn.truth.yaw, 10.0) / 10.0) * 10.0 + 10.0;
    // An empty trace gets one second, which keeps the panel's time range from being zero.
    const double seconds = turn.truth.t.empty() ? 1.0 : turn.truth.t.back();
    // The true yaw alone sets the upper limit: a peak of 47 degrees gives 50 + 10 = 60. Shown
    // curves beyond that are clipped.
    const Panel top{70, 40, kPlotWidth - 100, 300, 0.0, seconds, -10.0, yawRange};
    Axes(image, top, 0.1, 10.0, "DISPLAY TIME, S FROM THE START OF THE TURNS",
         "YAW, DEG FROM THE START, RIGHT POSITIVE", "");
    // The estimate is drawn last, so it stays visible where the three curves meet.
    Curve(image, top, turn.truth.t, turn.truth.yaw, kTrueColour);
    Curve(image, top, turn.zeroShown.t, turn.zeroShown.yaw, kZeroColour);
    Curve(image, top, turn.shown.t, turn.shown.yaw, kEstimateColour);
    Legend(image, top.left + 10, top.top + 8,
           {{"TRUE", kTrueColour}, {"ZERO VELOCITY", kZeroColour}, {"ESTIMATE", kEstimateColour}});
    lens::DrawText(image, top.left, top.top + top.height + 34,
                   "HEAD TURN " + DescribeConditions(turn.conditions) + ", SHOWN 20 MS AFTER EACH PUSH", kCaption);

    // Error against horizon.
    double largest = 0.5;
    // Both curves of each run count, so solid and dashed lines fit one scale. The pointers must
    // not be null.
    for (const RunResult* run : curves) {
        for (int i = 0; i < kCurvePoints; ++i) {
            largest = std::max({largest, run->curve[i], run->zeroCurve[i]});
        }
    }
    // Coarser steps for larger errors keep the grid readable: 5.3 degrees gives a step of 1 and an
    // axis up to 6, 3.2 gives 0.5 and 3.5.
    const double yStep = largest > 8 ? 2.0 : largest > 4 ? 1.0 : 0.5;
    const Panel bottom{70, 440, kPlotWidth - 100, 250, 0.0, 50.0, 0.0, std::ceil(largest / yStep) * yStep};
    Axes(image, bottom, 10.0, yStep, "HORIZON, MS AFTER THE PUSH", "RMS ORIENTATION ERROR, DEG", "");
    std::vector<double> horizons;
    for (int i = 0; i < kCurvePoints; ++i) {
        // Seconds to milliseconds. Index i must stand for the same horizon here as in ScoreRun,
        // which fills curve[i] at kCurveStep * i.
        horizons.push_back(kCurveStep * i * 1000.0);
    }
    std::vector<std::pair<std::string, Rgb>> estimates, zeros;
    for (std::size_t r = 0; r < curves.size(); ++r) {
        const Rgb colour = kRateColours[std::min(r, std::size(kRateColours) - 1)];
        const RunResult& run = *curves[r];
        Curve(image, bottom, horizons, std::vector<double>(run.curve, run.curve + kCurvePoints), colour);
        Curve(image, bottom, horizons, std::vector<double>(run.zeroCurve, run.zeroCurve + kCurvePoints), colour, 4);
        estimates.push_back({"ESTIMATE " + DescribeConditions(run.conditions), colour});
        zeros.push_back({"ZERO VELOCITY " + DescribeConditions(run.conditions), colour});
    }
    Legend(image, bottom.left + 10, bottom.top + 8, estimates);
    // Starts below the first legend by using the same row height as Legend, plus a gap of 4
    // pixels.
    Legend(image, bottom.left + 10, bottom.top + 8 + static_cast<int>(estimates.size()) * (lens::kLineAdvance + 2) + 4,
           zeros, 4);
    lens::DrawText(image, bottom.left, bottom.top + bottom.height + 34,
                   "SINUSOIDAL YAW AND HEAD TURNS OF THE HMD; SOLID: ESTIMATE, DASHED: ZERO VELOCITY", kCaption);
    return image;
}

}  // namespace morvane::motion
