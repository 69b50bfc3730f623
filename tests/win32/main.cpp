/*
 * Routes modal dialogs through Win32 before GoogleTest runs the registered tests.
 */
#include "ui/win32/Win32Dialog.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    tonarium::SetModalRunner(tonarium::win32::RunModalDialog);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
