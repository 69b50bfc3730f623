// A minimal Qt 6 dialog, the reference the window is measured beside. With
// an argument it quits that many milliseconds after its first paint, so it
// lives as long after mapping as the program it is measured beside; without
// one it stays until closed.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>

class Dialog : public QDialog {
public:
    explicit Dialog(int ms) : ms_(ms) {}

protected:
    void paintEvent(QPaintEvent* e) override {
        QDialog::paintEvent(e);
        if (!armed_ && ms_ >= 0) {
            armed_ = true;
            QTimer::singleShot(ms_, qApp, &QApplication::quit);
        }
    }

private:
    int ms_;
    bool armed_ = false;
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Dialog d(argc > 1 ? std::atoi(argv[1]) : -1);
    d.setWindowTitle("Minimal dialog");
    auto* layout = new QVBoxLayout(&d);
    layout->addWidget(new QLabel("A minimal Qt 6 dialog."));
    d.show();
    return app.exec();
}
