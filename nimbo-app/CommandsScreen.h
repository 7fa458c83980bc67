#pragma once

// Qt first: moc cannot read <compare> when it comes before any Qt header.
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "Records/CommandRecord.h"
#include "Stats/Units.h"

#include <QCoroTask>

#include <map>
#include <tuple>
#include <vector>

class AppHost;
class CarStore;
class Host;
class NimboButton;
class QDoubleSpinBox;
class QLineEdit;
class QVBoxLayout;
class Text;

// A thin bar that shrinks as an undo window runs out.
class UndoBar : public QWidget {
    Q_OBJECT

public:
    explicit UndoBar(QWidget* parent = nullptr);
    void setFraction(double fraction);
    double fraction() const { return m_fraction; }
    QSize sizeHint() const override { return { 120, 3 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction = 1;
};

// Commands and alerts: proposals waiting for the owner, commands in flight with their
// undo, the commands the policy lets the owner send, the store's last error, alerts,
// the departure plan and a question box.
class CommandsScreen : public QWidget {
    Q_OBJECT

public:
    explicit CommandsScreen(AppHost& app, QWidget* parent = nullptr);

    void setHost(Host* host);

    // The button of a command the owner can send ("charge_start"), or nothing.
    NimboButton* commandButton(const QString& command) const;
    // Approve or Decline of the proposal with this id.
    NimboButton* proposalButton(const QString& id, bool approve) const;
    // Undo of the command with this id, while its window is open.
    NimboButton* undoButton(const QString& id) const;
    Text* errorLine() const { return m_error; }
    QLineEdit* askField() const { return m_askField; }
    Text* answer() const { return m_answer; }
    // The commands the policy lets the owner send by hand, in the screen's order.
    static QStringList offeredCommands();
    // The units the fields show; the car's own once it has been read.
    void setUnits(const Units& units);

private:
    void followUnits();
    void rebuildProposals();
    void rebuildFlight();
    void rebuildAlerts();
    void rebuildPlan();
    void updateError();
    void tickUndo();
    void send(const QString& command);
    void ask();
    static QCoro::Task<void> askAndShow(QPointer<CommandsScreen> self, QPointer<CarStore> store, QString question);
    QWidget* section(const QString& title, QVBoxLayout** body);

    AppHost& m_app;
    QPointer<Host> m_host;
    QPointer<CarStore> m_store;
    Units m_units = Units::defaults();
    QVBoxLayout* m_proposals = nullptr;
    QVBoxLayout* m_flight = nullptr;
    QVBoxLayout* m_alerts = nullptr;
    QVBoxLayout* m_plan = nullptr;
    QWidget* m_proposalsSection = nullptr;
    QWidget* m_flightSection = nullptr;
    QWidget* m_alertsSection = nullptr;
    QWidget* m_planSection = nullptr;
    QWidget* m_errorBox = nullptr;
    Text* m_error = nullptr;
    NimboButton* m_clearError = nullptr;
    QLineEdit* m_askField = nullptr;
    Text* m_answer = nullptr;
    std::map<QString, QWidget*> m_parameters; // the field of each command that takes one
    std::vector<std::pair<QString, NimboButton*>> m_commandButtons;
    std::vector<std::tuple<QString, NimboButton*, NimboButton*>> m_proposalButtons;
    struct Undo {
        CommandRecord record;
        NimboButton* button;
        UndoBar* bar;
        Text* state;
    };
    std::vector<Undo> m_undos;
    // Runs only while a command sits inside its undo window.
    QTimer m_undoTimer;
};
