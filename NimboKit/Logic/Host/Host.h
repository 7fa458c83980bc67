#pragma once

// Qt first: moc cannot read <compare> when it comes before any Qt header.
#include <QObject>
#include <QPointer>
#include <QUrl>

#include "CarConnection/Backoff.h"
#include "CarStore/WidgetSnapshot.h"
#include "Foundation/Cancellation.h"
#include "Foundation/Coord.h"
#include "Foundation/Date.h"
#include "Foundation/Sleep.h"
#include "Records/LiveStream.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <span>

class CarConnection;
class CarLink;
class CarService;
class CarStore;
class ReadingsLog;
class SettingsStore;
struct LogRow;
struct VehicleRead;

// The long-running host: the connection controller and the readings log on one server
// link, wired so that every vehicle read becomes a row of the log and every change of
// the newest statistics or of the car's reachability becomes a widget snapshot.
//
// It never reads the car on a timer: each fresh read and each wake costs the owner
// money at the car maker. Fresh reads happen at start, inside the connection's flows
// and when the owner asks; live changes arrive through apply() from the live stream.
// The one retry it schedules itself is the status check after the car maker was down:
// no earlier than the server named, and further apart while it stays down.
//
// Main thread only.
class Host : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString writeProblem READ writeProblem NOTIFY writeProblemChanged)

public:
    struct Options {
        std::shared_ptr<CarLink> link;
        // The store's server, normally the same object as `link`; without one the host
        // has no live stream and no commands.
        std::shared_ptr<CarService> service;
        // The app's own settings ("keyPaired", "wakeLog").
        std::shared_ptr<SettingsStore> defaults;
        // The settings suite the widget reads its snapshot from.
        std::shared_ptr<SettingsStore> shared;
        // The readings file; empty keeps the rows in memory only.
        QString readingsPath;
        // Readings taken within reach of this point count as charged at home.
        std::optional<Coord> home;
        Clock now = systemNow;
        Sleep sleep = sleepFor;
        std::function<double()> random;
        std::function<void(const QUrl&)> openURL;
        // Tells `changed` whether the computer is online each time that changes, for as
        // long as `context` lives (followReachability of the client layer). Without it the
        // host never hears of the network; a failing call still shows offline.
        std::function<void(QObject* context, std::function<void(bool online)> changed)> followNetwork;
    };

    // The waits between status checks while the car maker is down, before the time the
    // server named: 1, 2, 4, ... minutes up to half an hour.
    static constexpr Backoff unavailableBackoff { 60, 2, 1800, 0.1 };

    explicit Host(Options options, QObject* parent = nullptr);
    ~Host() override;

    CarConnection& connection() { return *m_connection; }
    ReadingsLog& log() { return *m_log; }
    // Nothing without a service.
    CarStore* store() { return m_store.get(); }

    // Back-fills the log with what the server buffered since its newest row, starts the
    // store's live stream and runs the connection's status check (which reads the car).
    // Completes when the check has settled. Each time the live stream connects again it
    // back-fills what the server buffered while the stream was away, and when an outage
    // left the phase offline, runs the status check once.
    QCoro::Task<void> start();
    // Takes in what the server buffered since the log's newest row (everything when the
    // log is empty), once the log has read its file. A failure is left for the next time,
    // which asks from the same row.
    QCoro::Task<void> backfill();
    // Readings taken within reach of this point count as charged at home from now on.
    void setHome(std::optional<Coord> home);
    const std::optional<Coord>& home() const { return m_options.home; }
    // Stops the live stream and whatever still waits on the server, and tries once more
    // to write the rows that could not be written. Every other row taken in is in the
    // file already.
    void stop();

    // A read from anywhere but the connection (the live stream): the connection takes it
    // in, which hands it on to the log when it carries vehicle data.
    void apply(const VehicleRead& read);

    // The snapshot this host saved last.
    const std::optional<WidgetSnapshot>& snapshot() const { return m_snapshot; }
    // Rows this host appended to the log, back-fill included.
    int rowsTaken() const { return m_rowsTaken; }
    // Why the readings file or the widget's snapshot cannot be written, while it cannot
    // (a sentence); empty otherwise. It changes when a streak of failed writes starts and
    // when it ends.
    QString writeProblem() const;

signals:
    void snapshotSaved();
    void rowsAppended(int count);
    // Back-fill finished with `count` buffered readings received.
    void backfilled(int count);
    // Back-fill failed; `reason` is a finished sentence. It is asked again from the same
    // row when the live stream next connects.
    void backfillFailed(const QString& reason);
    void writeProblemChanged();
    void homeChanged();

private:
    static QCoro::Task<void> run(QPointer<Host> self, CancellationToken cancel);
    static QCoro::Task<void> fill(QPointer<Host> self, CancellationToken cancel, Date since);
    static QCoro::Task<void> retryLater(QPointer<Host> self, double wait, CancellationToken cancel);
    // Where a back-fill from the log starts: its newest row, or the beginning when it is empty.
    Date logEnd() const;
    void noteComplete(Date upTo);
    // The live stream connected (again): what the server buffered while it was away
    // arrives only through a back-fill.
    void fillGap();
    // The server answers again: a phase left offline by an outage, or stopped by the
    // server's refusal or failure, is checked again.
    void serverAnswered();
    // The live stream connected, was lost or was refused.
    void followLiveLink();
    void take(const VehicleRead& read);
    int appendRows(std::span<const LogRow> rows);
    void saveSnapshot();
    void followPhase();

    Options m_options;
    std::unique_ptr<ReadingsLog> m_log;
    std::unique_ptr<CarConnection> m_connection;
    std::unique_ptr<CarStore> m_store;
    std::optional<WidgetSnapshot> m_snapshot;
    QString m_snapshotProblem;
    int m_rowsTaken = 0;
    LiveLink::State m_liveState = LiveLink::State::connecting;
    // Every reading the server buffered up to this time is in the log: back-fills and the
    // live stream move it on, and a reconnection back-fills from it.
    std::optional<Date> m_complete;
    // Where a failed back-fill asks again.
    std::optional<Date> m_retryFrom;
    CancellationSource m_running;
    // The status check after the car maker was down, and how many such failures in a row.
    CancellationSource m_retryTimer;
    int m_unavailableStreak = 0;
};
