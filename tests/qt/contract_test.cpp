// The window contract on the Qt window, shown offscreen.
#include "dialog/DialogTemplate.h"
#include "tests/contract/backend_contract.h"
#include "tests/qt/QtTestSupport.h"
#include "ui/qt/QtDialogBackend.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>

namespace tonarium::qt {

namespace {

// Runs the shared window contract against a real QtDialogBackend. MakeHarness builds a harness
// around the test's recorder and shows its window first, because the simulated keys need an active
// window with a focused control.
class QtHarness : public tonarium::contract::Harness {
public:
    explicit QtHarness(CDialogEx& dialog) : m_window(dialog, TonariumDialogTemplate()) {}
    bool Show() { return ShowActive(m_window); }

    DialogBackend& Window() override { return m_window; }
    void Pump() override {
        // Paints are posted events, and a paint may post again.
        for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // Events are handled during the wait, which can overrun, so the measured time is returned
    // rather than ms.
    long RunFor(int ms) override {
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(ms);
        return static_cast<long>(clock.elapsed());
    }
    // The id must name a button; for any other control the cast gives null.
    void UserClick(int id) override {
        QTest::mouseClick(qobject_cast<QAbstractButton*>(m_window.Control(id)), Qt::LeftButton);
    }
    // The key is sent to the window and lands on whichever control has focus, so the list must
    // have it first.
    void UserSelectNext(int id) override {
        QWidget* list = m_window.Control(id);
        list->setFocus(Qt::OtherFocusReason);
        EXPECT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }));
        Click(m_window, Qt::Key_Down);
    }

private:
    QtDialogBackend m_window;
};

class QtContract : public tonarium::contract::BackendContract {
    std::unique_ptr<tonarium::contract::Harness> MakeHarness(tonarium::contract::RecordingDialog& recorder) override {
        auto h = std::make_unique<QtHarness>(recorder);
        // ASSERT macros need a void function, so the failure is recorded by hand and null
        // returned.
        if (!h->Show()) {
            ADD_FAILURE() << "the window did not come up";
            return nullptr;
        }
        return h;
    }
};

TONARIUM_BACKEND_CONTRACT(Qt, QtContract);

}  // namespace

}  // namespace tonarium::qt
