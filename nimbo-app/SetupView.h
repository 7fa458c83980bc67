#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

class AppHost;
class CenteredScreen;
class Host;
class NimboButton;
class QLineEdit;
class Text;

// Setting up, one centred screen per step: the server's address, the device token, then
// the connection flow as it moves (its phase, step and the one fix for a problem). Each
// new screen enters with the staggered rise once.
class SetupView : public QWidget {
    Q_OBJECT

public:
    explicit SetupView(AppHost& app, QWidget* parent = nullptr);

    void setHost(Host* host);
    // Builds the screen for where things stand; keeps the current one when nothing changed.
    void refresh();
    // Whether setting up is not finished, so the window shows this instead of the places.
    bool wantsScreen() const { return !m_key.isEmpty(); }
    // "server", "token" ("token:" and the reason when the server refused it), or the
    // phase's screen: "signedOut", "pairingKey", ...
    QString screenKey() const { return m_key; }

    CenteredScreen* screen() const { return m_screen; }
    NimboButton* primaryButton() const { return m_primary; }
    QLineEdit* field() const { return m_field; }
    Text* errorLine() const { return m_error; }

    // The token screen again, to replace the token.
    void askForToken();

signals:
    void changed();

private:
    QString wantedKey() const;
    void build(const QString& key);
    void showError(const QString& message);
    void submitServer();
    void submitToken();
    void tick();

    AppHost& m_app;
    QPointer<Host> m_host;
    QString m_key;
    // The owner asked to change the server or the token while a later step showed.
    QString m_asked;
    CenteredScreen* m_screen = nullptr;
    NimboButton* m_primary = nullptr;
    QLineEdit* m_field = nullptr;
    Text* m_error = nullptr;
    // The step of setting up the owner was at when the last problem came up, 1 to 3.
    int m_step = 1;
    bool m_built = false; // a screen (or the places) was chosen once
    // Runs only while a "Try again in 45 s" title counts down.
    QTimer m_countdown;
};
