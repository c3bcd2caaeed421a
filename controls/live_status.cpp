#include "controls/live_status.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QLabel>

#include "controls/live_status_accessible.h"

namespace kelvaro {

namespace {

constexpr char kLiveStatus[] = "kelvaroLiveStatus";
constexpr char kAnnouncement[] = "kelvaroStatusAnnouncement";

QLabel* LineOf(const QObject* announcement) {
    return qobject_cast<QLabel*>(announcement->parent());
}

QObject* AnnouncementOf(const QLabel* label) {
    for (QObject* child : label->children())
        if (child->property(kAnnouncement).isValid()) return child;
    return nullptr;
}

class LiveStatusAccessible final : public QAccessibleWidget {
public:
    explicit LiveStatusAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString shown = Line()->text();
            if (!shown.isEmpty()) return shown;
        }
        // The description is the tool tip where none is set.
        return QAccessibleWidget::text(t);
    }

private:
    QLabel* Line() const { return static_cast<QLabel*>(widget()); }
};

// The announcement: an object of the line's with no widget and nothing drawn,
// named by what was last announced. It hangs from the application rather
// than the line, outside the tree a reader walks: Orca then says it as
// "notification" and the text, not the window and status bar around it again.
class AnnouncementAccessible final : public QAccessibleObject {
public:
    explicit AnnouncementAccessible(QObject* announcement) : QAccessibleObject(announcement) {}

    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(QCoreApplication::instance());
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.invisible = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? object()->property(kAnnouncement).toString() : QString();
    }
};

}  // namespace

QAccessibleInterface* LiveStatusInterface(const QString& className, QObject* object) {
    if (!object) return nullptr;
    if (className == QLatin1String("QLabel") && object->property(kLiveStatus).toBool())
        return new LiveStatusAccessible(static_cast<QLabel*>(object));
    if (className == QLatin1String("QObject") && object->property(kAnnouncement).isValid() && LineOf(object))
        return new AnnouncementAccessible(object);
    return nullptr;
}

void MakeLiveStatus(QLabel& label, const QString& idle) {
    label.setProperty(kLiveStatus, true);
    // A name of the widget's own keeps QLabel from sending a name change on
    // every setText; the interface above still gives the text as the name.
    label.setAccessibleName(idle);
    if (!AnnouncementOf(&label)) (new QObject(&label))->setProperty(kAnnouncement, QString());
}

void AnnounceStatus(QLabel& label) {
    QAccessibleEvent nameChanged(&label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&nameChanged);
    QAccessibleEvent descriptionChanged(&label, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&descriptionChanged);
    QObject* announcement = AnnouncementOf(&label);
    if (!announcement || label.text().isEmpty()) return;
    announcement->setProperty(kAnnouncement, label.text());
    // Shown and gone at once: a screen reader speaks a notification as it shows.
    QAccessibleEvent shown(announcement, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    QAccessibleEvent hidden(announcement, QAccessible::ObjectHide);
    QAccessible::updateAccessibility(&hidden);
}

}  // namespace kelvaro
