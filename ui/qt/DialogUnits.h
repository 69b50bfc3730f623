// Dialog units to pixels, from the base units of the template's 8-point shell
// font: 6 x 13 pixels at 96 dpi, scaled with the screen's logical dpi.
#pragma once

#include <QRect>

#include <cmath>

namespace tonarium::qt {

class DialogUnits {
public:
    explicit DialogUnits(double logicalDpi) : m_baseX(6.0 * logicalDpi / 96.0), m_baseY(13.0 * logicalDpi / 96.0) {}

    // Rounded half away from zero, as the window system's own mapping does.
    int X(int dlu) const { return static_cast<int>(std::lround(dlu * m_baseX / 4.0)); }
    int Y(int dlu) const { return static_cast<int>(std::lround(dlu * m_baseY / 8.0)); }

    // Each edge is mapped on its own, so controls that meet in dialog units
    // still meet in pixels; mapping sizes would leave gaps and overlaps.
    QRect Rect(int x, int y, int cx, int cy) const {
        const int left = X(x), top = Y(y);
        return QRect(left, top, X(x + cx) - left, Y(y + cy) - top);
    }

private:
    double m_baseX;
    double m_baseY;
};

}  // namespace tonarium::qt
