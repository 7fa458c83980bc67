#pragma once

#include "Design/Palette.h"
#include "Foundation/HostSettings.h"

#include <QHash>
#include <QStringList>
#include <QWidget>

#include <optional>

class NimboButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class SettingsStore;
struct CarStats;

// The Settings place: one column of fields over the same store and the same checks as
// `nimbo settings`, so the app and the command line always agree. A refused value keeps
// the field's text and shows the refusal's sentence under it.
class SettingsScreen : public QWidget {
    Q_OBJECT

public:
    // `store` is the app's settings store (FileSettingsStore::app() in the app); it must
    // outlive the screen.
    explicit SettingsScreen(SettingsStore& store, QWidget* parent = nullptr);

    // The newest readings: when they hold the car's position, home can be set to it.
    void setNewestStats(const CarStats& stats);
    // What "start at login" runs; by default the installed app.
    void setAutostartCommand(const QStringList& command) { m_autostartCommand = command; }

    // Shows what the store holds now (another program may have changed it); also done
    // each time the screen is shown.
    void reload();

    // The text field of a HostSettings key ("server", "home", "currency", "homeRate", "gasPrice", "mpg").
    QLineEdit* field(const QString& key) const;
    // The sentence under a field, empty when there is none.
    QString problem(const QString& key) const;
    // Checks and stores the field's text; an empty field forgets the setting.
    bool apply(const QString& key);

    QComboBox* paletteBox() const { return m_palette; }
    QWidget* palettePreview() const { return m_preview; }
    QComboBox* reduceMotionBox() const { return m_reduceMotion; }
    QCheckBox* startAtLoginBox() const { return m_startAtLogin; }
    NimboButton* useCarPositionButton() const { return m_useCarPosition; }
    NimboButton* replaceTokenButton() const { return m_replaceToken; }
    NimboButton* removeTokenButton() const { return m_removeToken; }
    // Why the token could not be removed, or empty.
    void showTokenProblem(const QString& sentence);
    QString tokenProblem() const;
    // Why start at login could not be changed, empty when it could.
    QString startAtLoginProblem() const;

    // The "reduceMotion" entry of the store: set on or off, or following the desktop.
    static constexpr QStringView reduceMotionKey = u"reduceMotion";

signals:
    // A setting was stored or forgotten; the key as HostSettings names it, or "reduceMotion".
    void settingChanged(const QString& key);
    // The owner picked a palette: the window recolours itself with it.
    void paletteChanged(Palette palette);
    // The owner's reduce-motion choice; nothing means "follow the desktop".
    void reduceMotionChanged(std::optional<bool> reduce);
    // The owner asked to type a new device token, or to remove the one in the keychain.
    void replaceTokenRequested();
    void removeTokenRequested();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Field {
        QLineEdit* edit = nullptr;
        QLabel* problem = nullptr;
    };
    QLabel* addProblemLine(class QVBoxLayout* column);
    void showProblem(QLabel* line, const QString& sentence);
    void choosePalette(int index);
    void chooseReduceMotion(int index);
    void chooseStartAtLogin(bool on);
    void disarmRemoveToken();
    void restyle();

    SettingsStore& m_store;
    HostSettings m_settings;
    QHash<QString, Field> m_fields;
    QComboBox* m_palette = nullptr;
    QWidget* m_preview = nullptr;
    QComboBox* m_reduceMotion = nullptr;
    QCheckBox* m_startAtLogin = nullptr;
    QLabel* m_startAtLoginProblem = nullptr;
    NimboButton* m_useCarPosition = nullptr;
    NimboButton* m_replaceToken = nullptr;
    NimboButton* m_removeToken = nullptr;
    QLabel* m_tokenProblem = nullptr;
    bool m_removeArmed = false;
    std::optional<QString> m_carPosition;
    QStringList m_autostartCommand { QStringLiteral("nimbo-app") };
    bool m_loading = false;
};
