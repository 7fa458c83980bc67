#pragma once

// Qt first: moc cannot read <compare> when it comes before any Qt header.
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <QCoroTask>

#include <memory>

#include "Foundation/Cancellation.h"
#include "Records/LinkFailure.h"
#include "Records/ReleaseNote.h"
#include "Stats/StatLines.h"

// A time of day in the owner's short form ("14:05").
QString clockTime(Date date);

class AppHost;
class Card;
class ColumnsLayout;
class QBoxLayout;
class Host;
class CarLink;
class NimboButton;
class NimboRing;
class QVBoxLayout;
class Readout;
class Text;
struct PrimaryAction;

// One statistic on the car's screen: its name and "value · age", or its reason in the
// muted colour. Its source and fetch time show on hover and on keyboard focus.
class StatRow : public QWidget {
    Q_OBJECT

public:
    explicit StatRow(QWidget* parent = nullptr);
    void set(const StatLine& line, Date now);
    QString valueText() const;
    bool available() const { return m_available; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();

    QBoxLayout* m_row = nullptr;
    Text* m_label = nullptr;
    Text* m_value = nullptr;
    bool m_available = false;
};

// The car: the ring with battery and mood, the server's suggested action, refresh and
// wake with the wakes left, and every statistic in groups.
class CarScreen : public QWidget {
    Q_OBJECT

public:
    explicit CarScreen(AppHost& app, QWidget* parent = nullptr);
    ~CarScreen() override;

    void setHost(Host* host);
    NimboRing* ring() const { return m_ring; }
    NimboButton* actionButton() const { return m_action; }
    NimboButton* wakeButton() const { return m_wake; }
    NimboButton* refreshButton() const { return m_refresh; }
    QString wakesText() const;
    StatRow* row(const QString& key) const;
    int rowCount() const { return static_cast<int>(m_rows.size()); }
    // The pending software update: its card, the loading or failure line, the notes shown
    // and the button that asks for them again after a failure.
    QWidget* updateCard() const;
    QString updateTitle() const;
    QString notesStatus() const;
    QStringList noteTitles() const;
    NimboButton* notesRetryButton() const { return m_notesRetry; }

public slots:
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The ring's column beside the groups, and the ring's side when the window is small.
    static constexpr int heroWidth = 264;
    static constexpr int smallRing = 140;
    // The ring beside the groups or above them, and its size, for the window's size.
    void arrange();
    void refreshView();
    void updateAction();
    void updateWakes();
    void runAction();
    // The car already shows what the server suggests.
    bool alreadyDone(const PrimaryAction& action) const;
    void updateRelease(const std::optional<CarStats>& stats);
    void loadNotes();
    void showNotes(const LinkResult<std::vector<ReleaseNote>>& notes);
    // Holds the client for the call: a new server's host may replace it meanwhile.
    static QCoro::Task<void> fetchNotes(
        QPointer<CarScreen> self, std::shared_ptr<CarLink> link, CancellationToken cancel);

    AppHost& m_app;
    QPointer<Host> m_host;
    QBoxLayout* m_split = nullptr;
    QWidget* m_hero = nullptr;
    QBoxLayout* m_heroLayout = nullptr;
    ColumnsLayout* m_columns = nullptr;
    NimboRing* m_ring = nullptr;
    Text* m_battery = nullptr;
    Readout* m_mood = nullptr;
    Text* m_phase = nullptr;
    NimboButton* m_action = nullptr;
    NimboButton* m_refresh = nullptr;
    NimboButton* m_wake = nullptr;
    Readout* m_wakes = nullptr;
    std::vector<std::pair<QString, StatRow*>> m_rows;
    std::vector<std::pair<StatGroup, QWidget*>> m_groups;
    Card* m_update = nullptr;
    Text* m_updateTitle = nullptr;
    Text* m_notesStatus = nullptr;
    QWidget* m_notes = nullptr;
    NimboButton* m_notesRetry = nullptr;
    // The notes are asked for once per pending version; a newer version or another host
    // drops the answer still on its way.
    QString m_notesVersion;
    CancellationSource m_notesLoad;
    // Ages move on; the rows are read again once a minute while the screen shows.
    QTimer m_ages;
    QTimer m_countdown;
};
