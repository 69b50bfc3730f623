// The dialog base's modal run, carried out by the Qt window.
#include "dialog/DialogEx.h"
#include "dialog/DialogTemplate.h"
#include "ui/qt/QtDialogBackend.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <optional>

using tonarium::DlgTemplate;

int tonarium::qt::RunModalDialog(CDialogEx& dialog) {
    // A panel that cannot come up leaves the user with nothing on screen;
    // the reason goes to stderr.
    if (!qApp) {
        std::fprintf(stderr, "tonarium: cannot show the panel: no QApplication\n");
        return -1;
    }
    std::optional<DlgTemplate> dlgTemplate;
    try {
        dlgTemplate = tonarium::EmbeddedDialogTemplate(dialog.GetTemplateId());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tonarium: cannot show the panel: %s\n", e.what());
        return -1;
    }
    tonarium::qt::QtDialogBackend window(dialog, *dlgTemplate);
    return window.RunModal();
}
