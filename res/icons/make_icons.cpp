// Draws the application icon at every size of the icon group and writes
// tonarium-<size>.png (32-bit RGBA) into the folder given as the argument.
// The picture: a mixing desk's faders over a sine wave. Small sizes get
// fewer, bolder faders and no wave, so they stay legible.
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cmath>
#include <cstdio>

namespace {

// All coordinates below lie on a 256 by 256 canvas whatever `size` is; the painter must already be
// open on an image of that size. Later shapes cover earlier ones, so the order is tile, wave,
// slot, lit stretch, knob.
void Draw(QPainter& p, int size) {
    p.setRenderHint(QPainter::Antialiasing);
    // The floating-point divisor matters: 16 / 256 in integers would be 0 and nothing would show.
    p.scale(size / 256.0, size / 256.0);

    const bool small = size <= 32;
    const QRectF tile(8, 8, 240, 240);
    QLinearGradient back(0, 8, 0, 248);
    back.setColorAt(0, QColor(0x2f, 0x55, 0x8c));
    back.setColorAt(1, QColor(0x13, 0x24, 0x3f));
    // The outline is thicker on small icons because it shrinks with the rest: 10 units come to
    // 0.625 pixel at size 16.
    p.setPen(QPen(QColor(0x0c, 0x17, 0x29), small ? 10 : 4));
    p.setBrush(back);
    p.drawRoundedRect(tile, 46, 46);

    const int faders = small ? 3 : 5;
    const double levels[5] = {0.40, 0.78, 0.55, 0.88, 0.30};
    const double slotW = small ? 30 : 14, knobW = small ? 62 : 38, knobH = small ? 38 : 22;
    const double top = small ? 44 : 50, bottom = small ? 212 : 206;
    const double left = small ? 62 : 52, right = small ? 194 : 204;

    if (!small) {
        // The tone itself, behind the knobs.
        QPainterPath wave;
        for (int x = 28; x <= 228; x += 2) {
            // One and a half periods over 200 units, swinging between y 92 and 164. The minus
            // makes the curve start upwards, as y grows downwards.
            const double y = 128 - 36 * std::sin((x - 28) / 200.0 * 2 * M_PI * 1.5);
            if (x == 28)
                wave.moveTo(x, y);
            else
                wave.lineTo(x, y);
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, 110), 10, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(wave);
    }

    for (int i = 0; i < faders; ++i) {
        // Spreads the centres evenly from `left` to `right`: 62, 128, 194 for three faders and 52,
        // 90, 128, 166, 204 for five.
        const double cx = faders == 1 ? 128 : left + (right - left) * i / (faders - 1);
        // Small icons take entries 0, 2 and 4, that is 0.40, 0.55 and 0.30.
        const double level = levels[small ? i * 2 % 5 : i];
        // The knob's centre, kept half a knob away from both slot ends. On large icons it is 195 -
        // 134 * level, so level 0.40 gives 141.4.
        const double knobY = bottom - knobH / 2 - (bottom - top - knobH) * level;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x08, 0x10, 0x1d));
        p.drawRoundedRect(QRectF(cx - slotW / 2, top, slotW, bottom - top), slotW / 2, slotW / 2);
        // The lit stretch under the knob: this fader's level.
        p.setBrush(QColor(0x3c, 0xd6, 0xc4));
        const double inset = small ? 6 : 3;
        // Starts at the knob's centre, so the knob drawn afterwards hides its upper end.
        p.drawRoundedRect(QRectF(cx - slotW / 2 + inset, knobY, slotW - 2 * inset, bottom - inset - knobY),
                          slotW / 2 - inset, slotW / 2 - inset);
        QLinearGradient knob(0, knobY - knobH / 2, 0, knobY + knobH / 2);
        knob.setColorAt(0, QColor(0xff, 0xd2, 0x6a));
        knob.setColorAt(1, QColor(0xee, 0x86, 0x1f));
        p.setPen(QPen(QColor(0x5a, 0x2c, 0x05), small ? 6 : 3));
        p.setBrush(knob);
        p.drawRoundedRect(QRectF(cx - knobW / 2, knobY - knobH / 2, knobW, knobH), 6, 6);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tonarium_make_icons FOLDER\n");
        return 2;
    }
    for (int size : {16, 32, 48, 64, 128, 256}) {
        QImage image(size, size, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, and the tile leaves the corners unpainted.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        Draw(painter, size);
        // Painting must be finished before the image is saved.
        painter.end();
        const QString path = QStringLiteral("%1/tonarium-%2.png").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        // The folder must exist already, as saving does not create it. The first failure ends the
        // run, and icons written before it stay.
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
