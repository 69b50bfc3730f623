#include "ui/qt/QtDialogBackend.h"

#include "dialog/ControlNames.h"

#include "ui/qt/Accessible.h"
#include "ui/qt/CloseRequests.h"
#include "ui/qt/Controls.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/KeyRouter.h"
#include "ui/qt/QtStartup.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QUrl>

#include <algorithm>

namespace tonarium::qt {

namespace {

constexpr char kSortedProperty[] = "tonariumSorted";

std::function<bool(const std::string&)>& UrlOpener() {
    static std::function<bool(const std::string&)> opener;
    return opener;
}

bool SameClass(const std::string& a, const char* b) {
    return QString::fromStdString(a).compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

Qt::Alignment StaticAlignment(const DlgControl& c) {
    if (c.kind == "RTEXT" || c.Has("SS_RIGHT")) return Qt::AlignRight | Qt::AlignTop;
    if (c.kind == "CTEXT" || c.Has("SS_CENTER")) return Qt::AlignHCenter | Qt::AlignTop;
    return Qt::AlignLeft | Qt::AlignTop;
}

bool Overlaps(const DlgTemplate& t, const DlgControl& self, const QRect& r, const DialogUnits& units) {
    for (const DlgControl& other : t.controls)
        if (&other != &self && units.Rect(other.x, other.y, other.cx, other.cy).intersects(r)) return true;
    return false;
}

// The classic look: the fusion style fills a slider's groove and would hide
// the selection band.
QStyle* ClassicStyle(QObject* owner) {
    QStyle* style = QStyleFactory::create(QStringLiteral("Windows"));
    if (style) style->setParent(owner);
    return style;
}

}  // namespace

QtDialogBackend::QtDialogBackend(CDialogEx& dialog, const DlgTemplate& t, QWidget* parent)
    : QDialog(parent), m_dialog(dialog), m_template(t) {
    // A window of its own with a caption, a window menu, minimise and close;
    // it cannot be resized or maximised.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromStdString(t.caption));
    setWindowIcon(ApplicationIcon());

    // Of the faces at hand, Liberation Sans comes closest to the widths the
    // template was laid out for; DejaVu runs some 15% wider and clips labels.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSize(t.fontPointSize > 0 ? t.fontPointSize : 8);
    setFont(font);
    QStyle* style = ClassicStyle(this);
    if (style) setStyle(style);

    const QScreen* screen = QGuiApplication::primaryScreen();
    const DialogUnits units(screen ? screen->logicalDotsPerInchY() : 96.0);
    setFixedSize(units.X(t.cx), units.Y(t.cy));

    // Created in template order, which makes it the tab order.
    for (const DlgControl& c : t.controls) {
        QWidget* w = CreateControl(c);
        if (!w) continue;
        if (style) w->setStyle(style);
        QRect r = units.Rect(c.x, c.y, c.cx, c.cy);
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // The template's height is the dropped list's; the closed box
            // is as high as its font makes it.
            const int rowHeight = qMax(1, combo->fontMetrics().height() + 2);
            combo->setMaxVisibleItems(qMax(1, (r.height() - combo->sizeHint().height()) / rowHeight));
            r.setHeight(combo->sizeHint().height());
        }
        if (qobject_cast<QCheckBox*>(w)) {
            // Room for the whole caption when nothing else sits there.
            QRect wide = r;
            wide.setWidth(qMax(r.width(), w->sizeHint().width()));
            if (!Overlaps(t, c, wide, units)) r = wide;
        }
        w->setGeometry(r);
        // Without a tab stop a control still takes the focus from a click.
        if (!c.Has("WS_TABSTOP") && (w->focusPolicy() & Qt::TabFocus)) w->setFocusPolicy(Qt::ClickFocus);
        if (!c.Has("WS_VISIBLE")) w->hide();
        if (c.Has("WS_DISABLED")) w->setEnabled(false);
        m_controls.push_back(w);
        if (c.id != -1 && !m_byId.count(c.id)) m_byId[c.id] = w;
    }

    // The menu from the keyboard too: letters play tones, so it has no letter
    // shortcuts of its own, only the Menu key and Shift+F10.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            QWidget* at = focusWidget() ? focusWidget() : this;
            ShowMenu(at->mapToGlobal(at->rect().center()));
        });
    }

    NameControls(m_controls, m_byId, t);
    m_keys = std::make_unique<KeyRouter>(*this, m_dialog);
    m_closeRequests = std::make_unique<CloseRequests>(*this, [this] { m_dialog.OnCloseWhileBlocked(); });
    EnableDetectableAutoRepeat();
    m_dialog.AttachBackend(this);
}

QtDialogBackend::~QtDialogBackend() {
    for (auto& [id, timer] : m_timers) timer->stop();
    m_keys.reset();
    m_closeRequests.reset();
    m_dialog.AttachBackend(nullptr);
}

QWidget* QtDialogBackend::CreateControl(const DlgControl& c) {
    const int id = c.id;
    const QString text = QString::fromStdString(c.text);

    if (SameClass(c.windowClass, "msctls_trackbar32")) {
        const Qt::Orientation orientation = c.Has("TBS_VERT") ? Qt::Vertical : Qt::Horizontal;
        auto* bar = new Trackbar(
            orientation, [this, id] { m_dialog.OnCustomDraw(id); }, this);
        return bar;
    }
    if (SameClass(c.windowClass, "msctls_progress32")) {
        // The classic bar: thousandths of its length, no text of its own
        // (a label beside it says how far).
        auto* bar = new QProgressBar(this);
        bar->setRange(0, 1000);
        bar->setValue(0);
        bar->setTextVisible(false);
        return bar;
    }
    if (SameClass(c.windowClass, "Static")) {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(StaticAlignment(c));
        // No wrapping: this face runs a little wider than the template's, and
        // a wrapped line would lose its last word below the control.
        return label;
    }
    if (SameClass(c.windowClass, "Edit")) {
        QLineEdit* edit = c.Has("ES_NUMBER") ? new NumberEdit(this) : new QLineEdit(this);
        edit->setAlignment(c.Has("ES_RIGHT") ? Qt::AlignRight : c.Has("ES_CENTER") ? Qt::AlignHCenter : Qt::AlignLeft);
        // Every change of the text, by the user or from code.
        connect(edit, &QLineEdit::textChanged, this, [this, id] { m_dialog.OnEditChange(id); });
        return edit;
    }
    if (SameClass(c.windowClass, "ComboBox")) {
        auto* combo = new QComboBox(this);
        combo->setProperty(kSortedProperty, c.Has("CBS_SORT"));
        // The user's choice only, by mouse, wheel or keys; selecting from
        // code is silent.
        connect(combo, &QComboBox::activated, this, [this, id] { m_dialog.OnSelChange(id); });
        return combo;
    }
    if (SameClass(c.windowClass, "Button")) {
        if (c.Has("BS_AUTOCHECKBOX") || c.Has("BS_CHECKBOX")) {
            auto* box = new QCheckBox(text, this);
            // clicked comes from the user only, after the box has toggled.
            connect(box, &QCheckBox::clicked, this, [this, id] { m_dialog.OnClicked(id); });
            return box;
        }
        auto* button = new QPushButton(text, this);
        // Enter is the dialog's: it presses the focused push button and
        // otherwise sends IDOK.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, id] { m_dialog.OnClicked(id); });
        return button;
    }
    return nullptr;
}

void QtDialogBackend::InitDialog() {
    if (m_dialog.OnInitDialog()) {
        // The first control that takes the focus from Tab.
        for (QWidget* w : m_controls) {
            if (w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                w->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
}

int QtDialogBackend::RunModal() {
    InitDialog();
    if (m_ended) return result();
    ScheduleScreenshot(*this);
    return exec();
}

QWidget* QtDialogBackend::Control(int id) const {
    const auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : it->second;
}

template <class W>
W* QtDialogBackend::As(int id) const {
    return qobject_cast<W*>(Control(id));
}

Trackbar* QtDialogBackend::TrackbarOf(int id) const { return As<Trackbar>(id); }

int QtDialogBackend::GetTrackbarPos(int id) {
    const Trackbar* bar = TrackbarOf(id);
    return bar ? bar->value() : 0;
}

void QtDialogBackend::SetTrackbarPos(int id, int pos) {
    if (Trackbar* bar = TrackbarOf(id)) bar->SetPosFromCode(pos);
}

void QtDialogBackend::SetTrackbarRange(int id, int min, int max) {
    if (Trackbar* bar = TrackbarOf(id)) bar->setRange(min, max);
}

void QtDialogBackend::SetTrackbarSelection(int id, int start, int end) {
    if (Trackbar* bar = TrackbarOf(id)) bar->SetSelection(start, end);
}

void QtDialogBackend::RedrawNow(int id) {
    if (QWidget* w = Control(id)) w->repaint();
}

bool QtDialogBackend::IsChecked(int id) {
    const QCheckBox* box = As<QCheckBox>(id);
    return box && box->isChecked();
}

void QtDialogBackend::SetCheck(int id, bool checked) {
    if (QCheckBox* box = As<QCheckBox>(id)) box->setChecked(checked);
}

void QtDialogBackend::AddString(int id, const std::string& text) {
    QComboBox* combo = As<QComboBox>(id);
    if (!combo) return;
    // A sorted list stays sorted as it grows, ignoring case; an equal text
    // goes after. Otherwise items are appended.
    const QString item = QString::fromStdString(text);
    int at = combo->property(kSortedProperty).toBool() ? 0 : combo->count();
    while (at < combo->count() && combo->itemText(at).compare(item, Qt::CaseInsensitive) <= 0) ++at;
    const bool none = combo->currentIndex() < 0;
    combo->insertItem(at, item);
    // Adding selects nothing, not even into an empty list.
    if (none) combo->setCurrentIndex(-1);
}

int QtDialogBackend::SelectString(int id, const std::string& prefix) {
    QComboBox* combo = As<QComboBox>(id);
    if (!combo) return -1;
    const int at = combo->findText(QString::fromStdString(prefix), Qt::MatchStartsWith);
    if (at >= 0) combo->setCurrentIndex(at);
    return at;
}

int QtDialogBackend::GetCurSel(int id) {
    const QComboBox* combo = As<QComboBox>(id);
    return combo ? combo->currentIndex() : -1;
}

void QtDialogBackend::SetEditText(int id, const QString& text) {
    QLineEdit* edit = As<QLineEdit>(id);
    if (!edit) return;
    // Setting the same text is silent in Qt; the dialog still expects its
    // change notification.
    if (edit->text() == text)
        m_dialog.OnEditChange(id);
    else
        edit->setText(text);
}

void QtDialogBackend::SetDlgItemInt(int id, unsigned value) { SetEditText(id, QString::number(value)); }

int QtDialogBackend::GetDlgItemInt(int id) {
    const QLineEdit* edit = As<QLineEdit>(id);
    return edit ? ReadDlgInt(edit->text()) : 0;
}

std::string QtDialogBackend::GetDlgItemText(int id) {
    const QLineEdit* edit = As<QLineEdit>(id);
    return edit ? edit->text().toStdString() : std::string();
}

void QtDialogBackend::SetDlgItemText(int id, const std::string& text) {
    QWidget* w = Control(id);
    const QString value = QString::fromStdString(text);
    if (qobject_cast<QLineEdit*>(w))
        SetEditText(id, value);
    else if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(value);
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(value);
}

void QtDialogBackend::SetLabelOf(int id, const std::string& text) {
    std::vector<DlgControl>& controls = m_template.controls;
    if (m_controls.size() != controls.size()) return;  // a class was unknown: no way from label to widget
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (controls[i].id != id) continue;
        const DlgControl* label = LabelOf(m_template, controls[i]);
        if (!label) return;
        const std::size_t at = static_cast<std::size_t>(label - controls.data());
        controls[at].text = text;
        if (auto* shown = qobject_cast<QLabel*>(m_controls[at])) shown->setText(QString::fromStdString(text));
        m_controls[i]->setAccessibleName(QString::fromStdString(AccessibleName(m_template, controls[i])));
        return;
    }
}

void QtDialogBackend::SetWindowText(const std::string& text) { setWindowTitle(QString::fromStdString(text)); }

void QtDialogBackend::SetProgressPos(int id, int permille) {
    if (auto* bar = As<QProgressBar>(id)) bar->setValue(std::clamp(permille, 0, 1000));
}

void QtDialogBackend::SetTimer(std::uintptr_t id, unsigned periodMs) {
    QTimer*& timer = m_timers[id];
    if (!timer) {
        timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this, id] { m_dialog.OnTimer(id); });
    }
    // The window system's shortest period is 10 ms.
    timer->start(static_cast<int>(std::clamp(periodMs, 10u, 0x7FFFFFFFu)));
}

void QtDialogBackend::KillTimer(std::uintptr_t id) {
    // Stopped, not deleted: the panel kills the timer from inside its own tick.
    if (const auto it = m_timers.find(id); it != m_timers.end()) it->second->stop();
}

void QtDialogBackend::SetUrlOpener(std::function<bool(const std::string&)> opener) { UrlOpener() = std::move(opener); }

// False when no opener could be started (no xdg-open, no browser found);
// a browser that fails later is not seen.
bool QtDialogBackend::OpenUrl(const std::string& url) {
    if (UrlOpener()) return UrlOpener()(url);
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

QIcon QtDialogBackend::ApplicationIcon() {
    InitIconResources();
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/tonarium-%1.png").arg(size), QSize(size, size));
    return icon;
}

void QtDialogBackend::SetIcon(bool) { setWindowIcon(ApplicationIcon()); }

void QtDialogBackend::EndDialog(int result) {
    m_ended = true;
    done(result);
}

void QtDialogBackend::reject() { m_dialog.OnClicked(IDCANCEL); }

void QtDialogBackend::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && plain) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled())
            button->click();
        else
            m_dialog.OnClicked(IDOK);
        return;
    }
    QDialog::keyPressEvent(event);
}

void QtDialogBackend::contextMenuEvent(QContextMenuEvent* event) { ShowMenu(event->globalPos()); }

namespace {
void AddMenuItems(QMenu& menu, const std::vector<MenuItem>& items, std::map<QAction*, int>& ids) {
    for (const MenuItem& item : items) {
        if (item.id == 0 && item.text.empty() && item.submenu.empty()) {
            menu.addSeparator();
        } else if (!item.submenu.empty()) {
            AddMenuItems(*menu.addMenu(QString::fromStdString(item.text)), item.submenu, ids);
        } else {
            QAction* action = menu.addAction(QString::fromStdString(item.text));
            action->setCheckable(item.checked);
            action->setChecked(item.checked);
            action->setEnabled(item.enabled);
            ids[action] = item.id;
        }
    }
}
}  // namespace

void QtDialogBackend::ShowMenu(const QPoint& globalPos) {
    const std::vector<MenuItem> items = m_dialog.GetMenuItems();
    if (items.empty()) return;
    QMenu menu(this);
    std::map<QAction*, int> ids;
    AddMenuItems(menu, items, ids);
    // The command runs after the menu has gone, as a window system's menu does.
    if (QAction* chosen = menu.exec(globalPos); chosen && ids.count(chosen)) m_dialog.OnMenuCommand(ids[chosen]);
}

QString QtDialogBackend::DefaultFolder() {
    for (const auto location : {QStandardPaths::MusicLocation, QStandardPaths::DocumentsLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
    }
    return QDir::homePath();
}

std::string QtDialogBackend::AskFileName(bool save, const std::string& title, const std::vector<FileType>& types,
                                         const std::string& folder) {
    QStringList filters;
    for (const FileType& t : types)
        filters << QStringLiteral("%1 (*.%2)")
                       .arg(QString::fromStdString(t.description), QString::fromStdString(t.extension));
    // A file of another name can be opened all the same; a save keeps to the
    // types, whose extension it adds.
    if (!save) filters << QStringLiteral("All files (*)");
    QFileDialog dialog(this, QString::fromStdString(title));
    const QString start = QString::fromStdString(folder);
    dialog.setDirectory(!start.isEmpty() && QFileInfo(start).isDir() ? start : DefaultFolder());
    dialog.setNameFilters(filters);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!types.empty()) dialog.setDefaultSuffix(QString::fromStdString(types.front().extension));
    // The chosen type's extension when the user typed none.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, filters, types](const QString& filter) {
        const auto i = filters.indexOf(filter);
        if (i >= 0 && static_cast<std::size_t>(i) < types.size())
            dialog.setDefaultSuffix(QString::fromStdString(types[static_cast<std::size_t>(i)].extension));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toStdString();
}

// Owned by this window, so Qt centres it there. The text can be selected and
// copied: an address or a file name in it is meant to be used.
void QtDialogBackend::ShowMessage(const std::string& text, bool error) {
    QMessageBox box(error ? QMessageBox::Warning : QMessageBox::Information, QString::fromLatin1(kMessageTitle),
                    QString::fromStdString(text), QMessageBox::Ok, this);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
}

// Queued on this window: Qt drops what is still waiting when it goes.
void QtDialogBackend::Post(std::function<void()> task) {
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void QtDialogBackend::BringToFront() {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

// The modifiers of the key event being handled: Qt updates them from each
// key event before it is delivered.
bool QtDialogBackend::IsKeyDown(unsigned vk) {
    const Qt::KeyboardModifiers mods = QGuiApplication::keyboardModifiers();
    switch (vk) {
        case VK_SHIFT: return mods & Qt::ShiftModifier;
        case VK_CONTROL: return mods & Qt::ControlModifier;
        case VK_MENU: return mods & Qt::AltModifier;
        default: return false;
    }
}

// The frame's corner: move() takes it, and a window manager keeps the frame
// where it is put. Minimised, the place it was left at.
std::optional<WindowPlace> QtDialogBackend::GetWindowPlace() {
    const QPoint at = isMinimized() && !normalGeometry().isNull() ? normalGeometry().topLeft() : pos();
    return WindowPlace{at.x(), at.y()};
}

// Centred by the window's own size: the frame a desktop adds is not known
// before it first shows.
void QtDialogBackend::PlaceWindow(const std::optional<WindowPlace>& place) {
    const QSize size = frameGeometry().size();
    if (place) {
        const QRect there(QPoint(place->x, place->y), size);
        for (const QScreen* screen : QGuiApplication::screens()) {
            if (screen->availableGeometry().intersects(there)) {
                move(there.topLeft());
                return;
            }
        }
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect work = screen->availableGeometry();
    move(work.x() + (work.width() - size.width()) / 2, work.y() + (work.height() - size.height()) / 2);
}

bool QtDialogBackend::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) m_dialog.OnActivate(true);
    if (event->type() == QEvent::WindowDeactivate) m_dialog.OnActivate(false);
    return QDialog::event(event);
}

void QtDialogBackend::paintEvent(QPaintEvent* event) {
    if (!m_painted) {
        m_painted = true;
        ReportFirstPaint();
    }
    QDialog::paintEvent(event);
}

}  // namespace tonarium::qt
