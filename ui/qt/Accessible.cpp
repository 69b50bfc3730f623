#include "ui/qt/Accessible.h"

#include "dialog/ControlNames.h"
#include "ui/qt/Controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>

namespace tonarium::qt {

namespace {

constexpr char kLiveTextProperty[] = "tonariumLiveText";

// A static text whose name stays put while the panel rewrites its text: the
// text is read as what the control holds.
class LiveLabel : public QAccessibleWidget {
public:
    explicit LiveLabel(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description || t == QAccessible::Value) return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* LiveLabelFactory(const QString&, QObject* object) {
    auto* label = qobject_cast<QLabel*>(object);
    return label && label->property(kLiveTextProperty).toBool() ? new LiveLabel(label) : nullptr;
}

void MakeLiveLabel(QLabel* label) {
    static const bool installed = [] {
        QAccessible::installFactory(LiveLabelFactory);
        return true;
    }();
    (void)installed;
    label->setProperty(kLiveTextProperty, true);
    // An interface made before the mark (a screen reader already listening)
    // would be the plain one; it is dropped so that ours is made.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
    if (iface && !dynamic_cast<LiveLabel*>(iface)) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

// The panel reads a vertical fader as maximum - position (the top is the
// loudest); a horizontal one as its position, which its value already says.
void FollowLevel(Trackbar* bar) {
    if (bar->orientation() != Qt::Vertical) return;
    auto describe = [bar] {
        bar->setAccessibleDescription(QStringLiteral("level %1").arg(bar->maximum() - bar->value()));
    };
    QObject::connect(bar, &QSlider::valueChanged, bar, describe);
    QObject::connect(bar, &QSlider::rangeChanged, bar, describe);
    describe();
}

}  // namespace

void NameControls(const std::vector<QWidget*>& widgets, const std::map<int, QWidget*>& byId, const DlgTemplate& t) {
    // One widget per template control unless a class was unknown; then only
    // the controls with an id can be matched.
    const bool oneEach = widgets.size() == t.controls.size();
    for (std::size_t i = 0; i < t.controls.size(); ++i) {
        const DlgControl& c = t.controls[i];
        QWidget* w = oneEach ? widgets[i] : nullptr;
        if (!oneEach && c.id != -1)
            if (const auto it = byId.find(c.id); it != byId.end()) w = it->second;
        if (!w) continue;
        w->setAccessibleName(QString::fromStdString(AccessibleName(t, c)));
        if (auto* bar = qobject_cast<Trackbar*>(w)) FollowLevel(bar);
        if (auto* label = qobject_cast<QLabel*>(w); label && c.id != -1) MakeLiveLabel(label);
        // The caption that names a control is its label for the reader too.
        if (const DlgControl* caption = LabelOf(t, c); caption && oneEach)
            if (auto* label = qobject_cast<QLabel*>(widgets[caption - t.controls.data()])) label->setBuddy(w);
    }
}

}  // namespace tonarium::qt
