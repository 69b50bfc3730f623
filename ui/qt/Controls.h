// The panel's controls where Qt's own widgets behave differently from the
// controls the panel was written for.
#pragma once

#include <QLineEdit>
#include <QSlider>

#include <functional>

namespace tonarium::qt {

// A trackbar: tells the dialog at the start of every paint, whatever caused
// it, shows a selection range as a band in its channel, and moves as the
// classic trackbar does (a vertical one has position 0 at the top).
class Trackbar : public QSlider {
    Q_OBJECT
public:
    Trackbar(Qt::Orientation orientation, std::function<void()> onPaint, QWidget* parent);

    void SetSelection(int start, int end);
    int SelectionStart() const { return m_selStart; }
    int SelectionEnd() const { return m_selEnd; }
    // Clamps and asks for a paint on the next pass of the event loop; while
    // the window is hidden the paint waits for the first show.
    void SetPosFromCode(int pos);
    // The channel's span for the selection, in widget pixels along its axis.
    QRect ChannelRect() const;
    int PixelOfPosition(int pos) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void sliderChange(SliderChange change) override;

private:
    std::function<void()> m_onPaint;
    int m_selStart = 0;
    int m_selEnd = 0;
    int m_wheelRemainder = 0;
};

// A single-line edit the user can put only digits into: typed without Ctrl,
// Alt or Meta, or pasted and dropped when all of it is digits. Text set from
// code is taken as it is.
class NumberEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit NumberEdit(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The edit's text read as a signed decimal integer: leading blanks and one
// sign allowed, then digits, then trailing blanks only. Anything else,
// the empty text, and values outside int give 0.
int ReadDlgInt(const QString& text);

}  // namespace tonarium::qt
