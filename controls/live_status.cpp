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
constexpr char kAnnouncementCount[] = "kelvaroStatusAnnouncementCount";

QWidget* SourceOf(const QObject* announcement) {
    return qobject_cast<QWidget*>(announcement->parent());
}

QObject* AnnouncementOf(const QWidget* source) {
    for (QObject* child : source->children())
        if (child->property(kAnnouncement).isValid()) return child;
    return nullptr;
}

QObject* MakeAnnouncement(QWidget& source) {
    QObject* announcement = AnnouncementOf(&source);
    if (!announcement) {
        announcement = new QObject(&source);
        announcement->setProperty(kAnnouncement, QString());
    }
    return announcement;
}

void ShowAnnouncement(QObject& announcement, const QString& text) {
    announcement.setProperty(kAnnouncement, text);
    announcement.setProperty(kAnnouncementCount, announcement.property(kAnnouncementCount).toInt() + 1);
    // Shown and gone at once: a screen reader speaks a notification as it shows.
    QAccessibleEvent shown(&announcement, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    QAccessibleEvent hidden(&announcement, QAccessible::ObjectHide);
    QAccessible::updateAccessibility(&hidden);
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

// The announcement: an object of the line's (or of any widget that announces) with no widget and nothing drawn,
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
    if (className == QLatin1String("QObject") && object->property(kAnnouncement).isValid() && SourceOf(object))
        return new AnnouncementAccessible(object);
    return nullptr;
}

void MakeLiveStatus(QLabel& label, const QString& idle) {
    label.setProperty(kLiveStatus, true);
    // A name of the widget's own keeps QLabel from sending a name change on
    // every setText; the interface above still gives the text as the name.
    label.setAccessibleName(idle);
    MakeAnnouncement(label);
}

void AnnounceStatus(QLabel& label) {
    QAccessibleEvent nameChanged(&label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&nameChanged);
    QAccessibleEvent descriptionChanged(&label, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&descriptionChanged);
    QObject* announcement = AnnouncementOf(&label);
    if (!announcement || label.text().isEmpty()) return;
    ShowAnnouncement(*announcement, label.text());
}

void Announce(QWidget& source, const QString& text) {
    if (text.isEmpty()) return;
    ShowAnnouncement(*MakeAnnouncement(source), text);
}

QString LastAnnouncement(const QWidget& source) {
    const QObject* announcement = AnnouncementOf(&source);
    return announcement ? announcement->property(kAnnouncement).toString() : QString();
}

int AnnouncementCount(const QWidget& source) {
    const QObject* announcement = AnnouncementOf(&source);
    return announcement ? announcement->property(kAnnouncementCount).toInt() : 0;
}

}  // namespace kelvaro
