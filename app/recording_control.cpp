/*
 * Measurements and messages can come from any thread; each is passed to this object's thread,
 * where the chart, the recorder and the status line are updated. StartRecording settles how an
 * existing file is treated before the recorder opens it, then reports what was held back until a
 * log existed. A log ends either on request through StopRecording or through Stopped when a row
 * cannot be written. ShowState derives the line from the recorder's state, so it has to run after
 * the recorder has changed.
 */
#include "app/recording_control.h"

#include <QFileInfo>
#include <QLabel>
#include <QMetaObject>
#include <QThread>
#include <cstdio>

#include "controls/live_status.h"
#include "controls/ui_thread.h"
#include "recording/log_output.h"

using kelvaro::recording::Describe;
using kelvaro::recording::ExistingLog;
using kelvaro::recording::OpenMode;

namespace {

// The fraction is cut off, so 3725.9 seconds gives 01:02:05. Two digits is a minimum width: hours
// do not wrap into days, and 100 hours shows as 100:00:00.
QString ElapsedText(double seconds) {
    const auto total = static_cast<long long>(seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(total / 3600, 2, 10, QChar('0'))
        .arg(total / 60 % 60, 2, 10, QChar('0'))
        .arg(total % 60, 2, 10, QChar('0'));
}

QString FileName(const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).fileName();
}

}  // namespace

// Members are initialised in the order the header declares them, so stamped_ must stay declared
// before recorder_, which is built on it. The prompts, the label and the clock are kept as
// references and must outlive this object.
CRecordingControl::CRecordingControl(kelvaro::Prompts& prompts, kelvaro::Owner owner, QLabel& line, Hooks hooks,
                                     const kelvaro::recording::RecorderClock& clock, QObject* parent)
    : QObject(parent),
      prompts_(prompts),
      owner_(owner),
      line_(line),
      hooks_(std::move(hooks)),
      clock_(clock),
      stamped_(clock),
      recorder_(stamped_) {
    clockTick_.setInterval(1000);
    connect(&clockTick_, &QTimer::timeout, this, [this] { ShowState(); });
    // A screen reader hears the line when a recording starts or stops, not
    // on every row or clock tick; queued, so the line shows the new state.
    kelvaro::MakeLiveStatus(line_, tr("Recording"));
    connect(
        this, &CRecordingControl::RecordingChanged, this, [this] { kelvaro::AnnounceStatus(line_); },
        Qt::QueuedConnection);
}

CRecordingControl::~CRecordingControl() = default;

void CRecordingControl::RecordReadings() {
    const std::optional<std::string> path = prompts_.ChooseFileToSave(owner_, kReadingsLogFilter);
    if (!path) return;
    StartRecording(*path, false);
}

// The same columns serve InspectLog and StartFile, so the header compared with an existing file is
// the one the new log uses. A declined question returns false and leaves the status line alone,
// while a failure also puts its text there.
bool CRecordingControl::StartRecording(const std::string& path, bool unattended) {
    kelvaro::recording::Columns columns = hooks_.columns();
    columns.Messages = messageColumn_;
    const std::vector<std::string> missing = hooks_.notLogged ? hooks_.notLogged() : std::vector<std::string>{};
    const ExistingLog existing = kelvaro::recording::InspectLog(path, columns);
    OpenMode mode = OpenMode::Create;
    if (!existing.Problem.empty()) {
        // Nothing to ask about a file that cannot be read: it cannot be a log either.
        const std::string text = "Cannot record to " + Describe(path, existing.Problem);
        if (unattended)
            std::fprintf(stderr, "kelvaro: %s\n", text.c_str());
        else
            prompts_.Tell(owner_, text);
        // lastText_ must follow the label, because ShowState skips any text equal to it. Otherwise
        // the error could stay on the line when the state returns to the text shown before.
        lastText_ = QString::fromStdString(text);
        line_.setText(lastText_);
        return false;
    }
    // The empty file is tested first, since its header has nothing worth keeping whether or not it
    // matches.
    if (existing.Exists && existing.Empty) {
        mode = OpenMode::Overwrite;  // nothing in it to keep or to ask about
    } else if (existing.Exists && existing.HeaderMatches && unattended) {
        mode = OpenMode::Append;
    } else if (existing.Exists && existing.HeaderMatches) {
        const kelvaro::Answer a =
            prompts_.Ask(owner_, path +
                                     " already exists with the same columns.\nDo you want to overwrite it?\n"
                                     "(No adds the new readings at its end.)");
        if (a == kelvaro::Answer::Cancel) return false;
        mode = a == kelvaro::Answer::Yes ? OpenMode::Overwrite : OpenMode::Append;
    } else if (existing.Exists) {
        // No and Cancel count alike here: without a matching header there is nothing to append to,
        // so the file is left as it was.
        if (prompts_.Ask(owner_, path + " already exists.\nDo you want to overwrite it?") != kelvaro::Answer::Yes)
            return false;
        mode = OpenMode::Overwrite;
    }

    std::string error;
    if (!recorder_.StartFile(path, mode, columns, error)) {
        const std::string text = "Cannot record to " + Describe(path, error);
        if (unattended)
            std::fprintf(stderr, "kelvaro: %s\n", text.c_str());
        else
            prompts_.Tell(owner_, text);
        lastText_ = QString::fromStdString(text);
        line_.setText(lastText_);
        return false;
    }
    clockTick_.start();
    ShowState();
    emit RecordingChanged(true);
    // Cleared for each new log, or a second one would never name its missing cells. This has to
    // follow StartFile, because SayNotLogged does nothing unless a log is running.
    notLoggedSaid_ = false;
    if (hooks_.notLogged) SayNotLogged(missing);
    // What start-up said before there was a log.
    std::vector<std::string> waited;
    // Swapping empties the member first, so a waiting message goes to one log only and the loop
    // walks a list that TakeMessage does not touch.
    waited.swap(waitingMessages_);
    for (const std::string& text : waited) TakeMessage(text);
    return true;
}

void CRecordingControl::AddMessage(const std::string& text) {
    if (QThread::currentThread() == thread())
        TakeMessage(text);
    else
        kelvaro::PostToUiThread(this, [this, text] { TakeMessage(text); });
}

// Without the column the message is dropped. Before the first log it waits, which an empty
// recorder name shows; after a log has ended the name remains, so later messages are dropped and
// not saved for the next one.
void CRecordingControl::TakeMessage(const std::string& text) {
    if (!messageColumn_) return;
    if (!recorder_.Recording()) {
        if (recorder_.Name().empty()) waitingMessages_.push_back(text);  // no log started yet
        return;
    }
    if (!recorder_.AddMessage(text)) Stopped();
    ShowState();
}

// Called once the recorder has refused a row and holds the reason. The signal goes out before the
// caller's ShowState, which is why the announcement connected in the constructor must be queued to
// read the new text.
void CRecordingControl::Stopped() {
    clockTick_.stop();
    std::fprintf(stderr, "kelvaro: Recording stopped: %s\n",
                 Describe(recorder_.Name(), recorder_.StopReason()).c_str());
    emit RecordingChanged(false);
}

// A second call returns at once, so listeners get one signal for each log that ends.
void CRecordingControl::StopRecording() {
    if (!recorder_.Recording()) return;
    recorder_.Stop();
    clockTick_.stop();
    ShowState();
    emit RecordingChanged(false);
}

// The hook runs on the measuring thread and only its result is passed on. It is asked on every
// reading, as the list may be empty at the start; SayNotLogged discards the repeats.
void CRecordingControl::OnMonitorReadings(const kelvaro::MonitorReadings& readings) {
    // The partition is known once the page has scanned (a relayed pack's is read when it is first shown).
    if (hooks_.notLogged) {
        std::vector<std::string> missing = hooks_.notLogged();
        if (!missing.empty()) {
            if (QThread::currentThread() == thread())
                SayNotLogged(missing);
            else
                kelvaro::PostToUiThread(this, [this, missing] { SayNotLogged(missing); });
        }
    }
    Deliver(readings);
}

void CRecordingControl::SayNotLogged(const std::vector<std::string>& missing) {
    if (missing.empty() || notLoggedSaid_ || !recorder_.Recording()) return;
    // Set only while a log is running, so a call made too early does not use up the one notice.
    // Names are joined with commas: "A" and "B" give "Not in the log: A, B".
    notLoggedSaid_ = true;
    // A cell the partition names and no scan measures is said, never left out silently.
    std::string names;
    for (const std::string& n : missing) names += (names.empty() ? "" : ", ") + n;
    const std::string text =
        "Not in the log: " + names + " (in the cell partition, but the Monitor scan does not measure them)";
    std::fprintf(stderr, "kelvaro: %s\n", text.c_str());
    prompts_.Notify(owner_, text);
    TakeMessage(text);
}

void CRecordingControl::OnStatusReadings(const kelvaro::StatusReadings& readings) {
    Deliver(readings);
}

// Both callers are in this file, so the template can be defined here and not in the header.
template <typename Readings>
void CRecordingControl::Deliver(const Readings& readings) {
    // A board thread hands over a copy; the log and the charts live on this object's thread.
    // A board with its own clock is read here, when the measurement was taken: on a fast
    // board the window's delay would be minutes of board time.
    const std::optional<double> boardSeconds = clock_.BoardSeconds();
    if (QThread::currentThread() == thread())
        Take(readings, boardSeconds);
    else
        kelvaro::PostToUiThread(this, [this, readings, boardSeconds] { Take(readings, boardSeconds); });
}

// The chart takes the sample whether or not a log is open. SampleAdded comes last, when chart, log
// and line all include the reading.
template <typename Readings>
void CRecordingControl::Take(const Readings& readings, std::optional<double> boardSeconds) {
    // The charts' time: the board's seconds where it keeps a clock, else the wall's.
    chart_.Add(boardSeconds ? *boardSeconds : std::chrono::duration<double>(clock_.Wall().time_since_epoch()).count(),
               readings);
    if (recorder_.Recording()) {
        // The stamp lasts just for this row. Clearing it afterwards keeps a later message row from
        // being given the time of an old measurement.
        stamped_.Stamp(boardSeconds);
        if (!recorder_.Add(readings)) Stopped();
        stamped_.Stamp(std::nullopt);
        ShowState();
    }
    emit SampleAdded();
}

// The order of the tests matters: a log that failed also has a name, so its stop reason is checked
// before the plain "Recorded" text. With no log so far the text is empty.
void CRecordingControl::ShowState() {
    QString text;
    if (recorder_.Recording()) {
        text = tr("Recording %1: %2 rows, %3")
                   .arg(FileName(recorder_.Name()))
                   .arg(recorder_.Rows())
                   .arg(ElapsedText(recorder_.ElapsedSeconds()));
        if (hooks_.polling && !hooks_.polling())
            text += tr(" - nothing is measured while polling is Manual (choose Auto or press Refresh)");
    } else if (!recorder_.StopReason().empty()) {
        text = tr("Recording stopped: %1: %2")
                   .arg(FileName(recorder_.Name()), QString::fromStdString(recorder_.StopReason()));
    } else if (!recorder_.Name().empty()) {
        text = tr("Recorded %1: %2 rows, %3")
                   .arg(FileName(recorder_.Name()))
                   .arg(recorder_.Rows())
                   .arg(ElapsedText(recorder_.ElapsedSeconds()));
    }
    if (text == lastText_) return;
    lastText_ = text;
    line_.setText(text);
    // The line shows the bare file name, so the tooltip carries the path as it was given.
    line_.setToolTip(QString::fromStdString(recorder_.Name()));
}

QString CRecordingControl::LineText() const {
    return line_.text();
}
