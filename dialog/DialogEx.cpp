/*
 * Hands each modal dialog to the runner stored here; while none is set, DoModal says so on stderr
 * and returns -1.
 */
#include "dialog/DialogEx.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<tonarium::ModalRunner> g_modalRunner{nullptr};
}  // namespace

void tonarium::SetModalRunner(ModalRunner runner) { g_modalRunner.store(runner); }

int CDialogEx::DoModal() {
    if (const tonarium::ModalRunner run = g_modalRunner.load()) return run(*this);
    std::fprintf(stderr, "tonarium: cannot show the panel: no window backend\n");
    return -1;
}
