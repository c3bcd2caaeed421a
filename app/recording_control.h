#pragma once
// The window's side of recording: takes every measurement the Monitor page and
// the status panel hand over, writes it to the readings log when one is open,
// feeds the chart model always, and keeps the status line's recording text.
// Measurements may arrive on any thread; they are taken on this object's thread.
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/prompts.h"
#include "core/readings.h"
#include "recording/board_clock.h"
#include "recording/chart_model.h"
#include "recording/recorder.h"

class QLabel;

class CRecordingControl final : public QObject, public kelvaro::ReadingsSink {
    Q_OBJECT
public:
    struct Hooks {
        // The columns for the pack as it is configured now.
        std::function<kelvaro::recording::Columns()> columns;
        // Whether polling is automatic (otherwise only "Refresh" measures).
        std::function<bool()> polling;
        // The cells of the configured partition a log leaves out; may be empty.
        // Called where the columns are, and on the thread that measured.
        std::function<std::vector<std::string>()> notLogged{};
    };

    CRecordingControl(kelvaro::Prompts& prompts, kelvaro::Owner owner, QLabel& line, Hooks hooks,
                      const kelvaro::recording::RecorderClock& clock = kelvaro::recording::SystemClock(),
                      QObject* parent = nullptr);
    ~CRecordingControl() override;

    // "Record Readings...": asks for the file, then as StartRecording.
    void RecordReadings();
    // Starts a log at `path`. An existing file is overwritten only after a Yes;
    // one with the same header can be appended to instead (asked interactively,
    // taken as is when unattended, as for --record). False when not started.
    bool StartRecording(const std::string& path, bool unattended);
    // "Stop Recording".
    void StopRecording();

    bool Recording() const { return recorder_.Recording(); }
    const kelvaro::recording::Recorder& Log() const { return recorder_; }
    const kelvaro::recording::ChartModel& Chart() const { return chart_; }
    // The status line's recording text as shown.
    QString LineText() const;

    // Logs get a last column, Message, for the messages nobody is there to see
    // (--record); before StartRecording.
    void SetMessageColumn(bool on) { messageColumn_ = on; }
    // A row with the message and empty readings; one that comes before the log
    // starts waits for it (start-up). Nothing without the Message column. Any thread.
    void AddMessage(const std::string& text);

    // ReadingsSink
    void OnMonitorReadings(const kelvaro::MonitorReadings& readings) override;
    void OnStatusReadings(const kelvaro::StatusReadings& readings) override;

signals:
    void SampleAdded();
    void RecordingChanged(bool recording);

private:
    template <typename Readings>
    void Deliver(const Readings& readings);
    template <typename Readings>
    void Take(const Readings& readings, std::optional<double> boardSeconds);
    void ShowState();
    void TakeMessage(const std::string& text);
    void Stopped();
    // Says once per log which cells it leaves out.
    void SayNotLogged(const std::vector<std::string>& missing);

    kelvaro::Prompts& prompts_;
    kelvaro::Owner owner_;
    QLabel& line_;
    Hooks hooks_;
    const kelvaro::recording::RecorderClock& clock_;
    // The board's time as the measuring thread read it, for the row written here later.
    kelvaro::recording::StampedClock stamped_;
    kelvaro::recording::Recorder recorder_;
    kelvaro::recording::ChartModel chart_;
    QTimer clockTick_;  // the elapsed time moves on between rows
    QString lastText_;
    bool messageColumn_ = false;
    std::vector<std::string> waitingMessages_;
    bool notLoggedSaid_ = false;
};

inline constexpr const char* kReadingsLogFilter = "Readings Logs (*.csv)|*.csv||";
