#pragma once
// A line of status text (the main window's recording line) as a screen reader
// meets it: named by what it shows, described by its tool tip, and heard when
// it changes in a way worth saying, not each time a count or a clock in it
// moves on (its label sends no name change of its own). Qt on Linux has no
// announcement to send, so a notification object of the line's, drawn
// nowhere, shows for a moment with the text; Orca speaks a notification that
// shows, after what it is saying. Needs InstallAccessibleNames.
class QLabel;
class QString;
class QWidget;

namespace kelvaro {

// `idle` is the name while the line shows nothing.
void MakeLiveStatus(QLabel& label, const QString& idle);
// Tells screen readers what the line shows now.
void AnnounceStatus(QLabel& label);
// Tells screen readers `text` once, politely, as a notification of `source`
// (a lamp or a button whose state changed). Needs InstallAccessibleNames.
void Announce(QWidget& source, const QString& text);
// What `source` last announced (empty when it never did), and how often it
// announced anything (a status line's announcements included).
QString LastAnnouncement(const QWidget& source);
int AnnouncementCount(const QWidget& source);

}  // namespace kelvaro
