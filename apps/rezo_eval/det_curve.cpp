/*
 * Draws DET curves as one SVG document returned in a string, on a fixed 640 × 560 canvas with
 * margins around the plot area. AxisPosition maps a rate onto a log scale from 0.01 % to 100 %; X
 * and Y place that position inside the margins, and Y is flipped because SVG's y grows downward.
 * DetCurveSvg first lays down the grid, the tick labels, the axis titles and a dashed equal-error
 * diagonal. It then adds one polyline and one legend entry per series, in the order given.
 */
#include "apps/rezo_eval/det_curve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kvr::apps {
namespace {

constexpr double kWidth = 640, kHeight = 560;
constexpr double kLeft = 70, kRight = 20, kTop = 40, kBottom = 60;
// Being the left end of the log axis, this value is never drawn below; zero rates, which have no
// logarithm, also clamp to it.
constexpr double kLowestRate = 1e-4;  // 0.01 %: rates below are drawn on the axis

// Returns 0 at 1e-4 and 1 at 100 %, linear in log10; for example, 0.01 gives (−2 + 4) / 4 = 0.5,
// so X(0.01) = 70 + 0.5 × 550 = 345 and Y(0.01) = 500 − 0.5 × 460 = 270.
double AxisPosition(double rate) {
  const double clamped = std::clamp(rate, kLowestRate, 1.0);
  return (std::log10(clamped) - std::log10(kLowestRate)) / -std::log10(kLowestRate);
}
double X(double rate) { return kLeft + AxisPosition(rate) * (kWidth - kLeft - kRight); }
double Y(double rate) { return kHeight - kBottom - AxisPosition(rate) * (kHeight - kTop - kBottom); }

// Escapes the three characters that would break SVG text content; the title and series labels pass
// through it.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

// Every call passes four doubles, and the format uses as many of them as it needs; output longer
// than 159 characters is cut off by snprintf.
std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, format, a, b, c, d);
  return buffer;
}

}  // namespace

std::string DetCurveSvg(const std::string& title, const std::vector<DetSeries>& series) {
  std::string svg =
      Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\">\n", kWidth, kHeight);
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += Format("<text x=\"%.0f\" y=\"24\" font-family=\"sans-serif\" font-size=\"16\">", kLeft) + Escaped(title) +
         "</text>\n";
  // Each tick gets a vertical and a horizontal grid line, a label under the x axis and a
  // right-aligned label left of the y axis.
  const double ticks[] = {1e-4, 1e-3, 1e-2, 1e-1, 1.0};
  const char* labels[] = {"0.01%", "0.1%", "1%", "10%", "100%"};
  for (int i = 0; i < 5; ++i) {
    svg += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ccc\"/>\n", X(ticks[i]),
                  Y(kLowestRate), X(ticks[i]), Y(1.0));
    svg += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ccc\"/>\n", X(kLowestRate),
                  Y(ticks[i]), X(1.0), Y(ticks[i]));
    svg += Format("<text x=\"%.1f\" y=\"%.1f\" font-family=\"sans-serif\" font-size=\"11\" text-anchor=\"middle\">",
                  X(ticks[i]), kHeight - kBottom + 16) +
           labels[i] + "</text>\n";
    svg += Format("<text x=\"%.1f\" y=\"%.1f\" font-family=\"sans-serif\" font-size=\"11\" text-anchor=\"end\">",
                  kLeft - 6, Y(ticks[i]) + 4) +
           labels[i] + "</text>\n";
  }
  svg += Format("<text x=\"%.1f\" y=\"%.1f\" font-family=\"sans-serif\" font-size=\"13\" text-anchor=\"middle\">",
                (kLeft + kWidth - kRight) / 2, kHeight - 18) +
         "false match rate</text>\n";
  svg += Format(
             "<text x=\"16\" y=\"%.1f\" font-family=\"sans-serif\" font-size=\"13\" text-anchor=\"middle\" "
             "transform=\"rotate(-90 16 %.1f)\">",
             (kTop + kHeight - kBottom) / 2, (kTop + kHeight - kBottom) / 2) +
         "false non-match rate</text>\n";
  // The equal-error diagonal.
  svg += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#999\" stroke-dasharray=\"4 4\"/>\n",
                X(kLowestRate), Y(kLowestRate), X(1.0), Y(1.0));
  for (size_t s = 0; s < series.size(); ++s) {
    svg += "<polyline fill=\"none\" stroke-width=\"2\" stroke=\"" + series[s].colour + "\" points=\"";
    for (const OperatingPoint& p : series[s].curve) {
      svg += Format("%.1f,%.1f ", X(p.falseMatchRate), Y(p.falseNonMatchRate));
    }
    svg += "\"/>\n";
    // Legend entries stack 18 pixels apart from the top right, one per series, with a short line
    // segment in the series colour followed by its label.
    const double legendY = kTop + 18 + 18 * static_cast<double>(s);
    svg += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke-width=\"2\" ", kWidth - 260, legendY,
                  kWidth - 236, legendY) +
           "stroke=\"" + series[s].colour + "\"/>\n";
    svg +=
        Format("<text x=\"%.1f\" y=\"%.1f\" font-family=\"sans-serif\" font-size=\"12\">", kWidth - 230, legendY + 4) +
        Escaped(series[s].label) + "</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace kvr::apps
