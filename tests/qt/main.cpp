#include "engine/DACBuffer.h"
#include "ui/qt/QtDialogBackend.h"

#include <QApplication>
#include <gtest/gtest.h>

#ifdef TONARIUM_TSAN_SUPPRESSIONS
// Qt is built without the sanitizer; tsan.supp names what it cannot see.
extern "C" const char* __tsan_default_options() { return "suppressions=" TONARIUM_TSAN_SUPPRESSIONS; }
#endif

// The panel's engine; the tests read its fields and play nothing.
OBJ_DACBuffer g_DACBuffer{OBJ_DACBuffer::NoDevice{}};

int main(int argc, char** argv) {
    // Real widgets without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tonarium::SetModalRunner(tonarium::qt::RunModalDialog);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
