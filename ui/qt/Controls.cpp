#include "ui/qt/Controls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStyleOptionSlider>
#include <QStylePainter>
#include <QWheelEvent>
#include <qdrawutil.h>

#include <climits>

namespace tonarium::qt {

Trackbar::Trackbar(Qt::Orientation orientation, std::function<void()> onPaint, QWidget* parent)
    : QSlider(orientation, parent), m_onPaint(std::move(onPaint)) {
    setTickPosition(QSlider::NoTicks);
    setFocusPolicy(Qt::StrongFocus);
    setSingleStep(1);
    if (orientation == Qt::Vertical) {
        setInvertedAppearance(true);
        setInvertedControls(true);
    }
}

void Trackbar::SetSelection(int start, int end) {
    m_selStart = start;
    m_selEnd = end;
}

void Trackbar::SetPosFromCode(int pos) {
    setValue(pos);
    // Like a trackbar told its position: the paint, and with it the dialog's
    // custom draw, comes on the next pass of the event loop.
    update();
}

void Trackbar::sliderChange(SliderChange change) {
    // The classic default page is a fifth of the range.
    if (change == SliderRangeChange) setPageStep(qMax(1, (maximum() - minimum()) / 5));
    QSlider::sliderChange(change);
}

QRect Trackbar::ChannelRect() const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const bool vertical = orientation() == Qt::Vertical;
    const int across = vertical ? width() : height();
    const int thickness = qMax(8, across / 3);
    if (vertical) {
        const int cx = handle.center().x();
        return QRect(cx - thickness / 2, groove.top(), thickness, groove.height());
    }
    const int cy = handle.center().y();
    return QRect(groove.left(), cy - thickness / 2, groove.width(), thickness);
}

int Trackbar::PixelOfPosition(int pos) const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const int len = style()->pixelMetric(QStyle::PM_SliderLength, &opt, this);
    const bool vertical = orientation() == Qt::Vertical;
    const int span = (vertical ? groove.height() : groove.width()) - len;
    const int clamped = qBound(minimum(), pos, maximum());
    const int offset = QStyle::sliderPositionFromValue(minimum(), maximum(), clamped, span, opt.upsideDown);
    return (vertical ? groove.top() : groove.left()) + len / 2 + offset;
}

void Trackbar::paintEvent(QPaintEvent*) {
    // First, before anything is drawn: the panel reads the position here.
    if (m_onPaint) m_onPaint();

    QStylePainter painter(this);
    const QRect channel = ChannelRect();
    qDrawWinPanel(&painter, channel, palette(), true, &palette().brush(QPalette::Base));

    const int lo = qBound(minimum(), qMin(m_selStart, m_selEnd), maximum());
    const int hi = qBound(minimum(), qMax(m_selStart, m_selEnd), maximum());
    if (hi > lo) {
        const int a = PixelOfPosition(lo), b = PixelOfPosition(hi);
        const QRect inner = channel.adjusted(2, 2, -2, -2);
        QRect band = orientation() == Qt::Vertical ? QRect(inner.left(), qMin(a, b), inner.width(), qAbs(b - a) + 1)
                                                   : QRect(qMin(a, b), inner.top(), qAbs(b - a) + 1, inner.height());
        painter.fillRect(band.intersected(inner), palette().brush(QPalette::Highlight));
    }

    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_SliderHandle;
    painter.drawComplexControl(QStyle::CC_Slider, opt);
}

void Trackbar::keyPressEvent(QKeyEvent* event) {
    // Left and Up go toward the minimum, Right and Down away from it, on both
    // orientations, as the classic trackbar moves.
    int target;
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up: target = value() - singleStep(); break;
        case Qt::Key_Right:
        case Qt::Key_Down: target = value() + singleStep(); break;
        case Qt::Key_PageUp: target = value() - pageStep(); break;
        case Qt::Key_PageDown: target = value() + pageStep(); break;
        case Qt::Key_Home: target = minimum(); break;
        case Qt::Key_End: target = maximum(); break;
        default: event->ignore(); return;
    }
    setValue(target);
    event->accept();
}

void Trackbar::wheelEvent(QWheelEvent* event) {
    // A notch away from the user moves toward the minimum by the wheel's
    // line count; partial notches add up.
    const QPoint delta = event->angleDelta();
    m_wheelRemainder += delta.y() != 0 ? delta.y() : delta.x();
    const int notches = m_wheelRemainder / 120;
    m_wheelRemainder -= notches * 120;
    if (notches != 0) setValue(value() - notches * QApplication::wheelScrollLines() * singleStep());
    event->accept();
}

NumberEdit::NumberEdit(QWidget* parent) : QLineEdit(parent) {
    // Pastes, drops and middle-click insertions: a change that would leave
    // anything but digits is undone.
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
}

void NumberEdit::keyPressEvent(QKeyEvent* event) {
    // Editing shortcuts keep working; what a paste brings is the validator's.
    static constexpr QKeySequence::StandardKey kEditing[] = {
        QKeySequence::Undo,
        QKeySequence::Redo,
        QKeySequence::Cut,
        QKeySequence::Copy,
        QKeySequence::Paste,
        QKeySequence::SelectAll,
        QKeySequence::Deselect,
        QKeySequence::DeleteEndOfLine,
        QKeySequence::DeleteCompleteLine,
        QKeySequence::DeleteStartOfWord,
        QKeySequence::DeleteEndOfWord,
    };
    for (const QKeySequence::StandardKey key : kEditing) {
        if (event->matches(key)) {
            QLineEdit::keyPressEvent(event);
            return;
        }
    }
    // Text is typed only as plain digits. With Ctrl, Alt or Meta a key types
    // nothing here, as in a Windows edit, and goes on to the dialog.
    const QString text = event->text();
    bool typesText = false, digitsOnly = true;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control) continue;
        typesText = true;
        if (c < u'0' || c > u'9') digitsOnly = false;
    }
    if (typesText) {
        if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
            event->ignore();
            return;
        }
        if (!digitsOnly) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

int ReadDlgInt(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i) == u' ') ++i;
    bool negative = false;
    if (i < n && (text.at(i) == u'-' || text.at(i) == u'+')) negative = text.at(i++) == u'-';
    const qsizetype firstDigit = i;
    long long value = 0;
    while (i < n && text.at(i) >= u'0' && text.at(i) <= u'9') {
        value = value * 10 + (text.at(i).unicode() - u'0');
        if (value > static_cast<long long>(INT_MAX) + 1) return 0;
        ++i;
    }
    if (i == firstDigit) return 0;
    while (i < n && text.at(i) == u' ') ++i;
    if (i != n) return 0;
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) return 0;
    return static_cast<int>(value);
}

}  // namespace tonarium::qt
