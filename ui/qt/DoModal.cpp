// The dialog base's modal run, carried out by the Qt window.
#include "panel/DialogEx.h"
#include "panel/DialogTemplate.h"
#include "ui/qt/QtDialogBackend.h"

#include <QApplication>

#include <exception>

int CDialogEx::DoModal() {
    if (!qApp) return -1;
    const DlgTemplate* dlgTemplate = nullptr;
    try {
        dlgTemplate = &TonariumDialogTemplate();
    } catch (const std::exception&) {
        return -1;
    }
    if (dlgTemplate->id != GetTemplateId()) return -1;
    QtDialogBackend window(*this, *dlgTemplate);
    return window.RunModal();
}
