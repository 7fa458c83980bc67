#include "SetupView.h"

#include "AppHost.h"
#include "AppStyle.h"

#include "CarConnection/CarConnection.h"
#include "Design/Buttons.h"
#include "Design/CenteredScreen.h"
#include "Design/Metrics.h"
#include "Design/Readout.h"
#include "Design/Rise.h"
#include "Host/Host.h"

#include <QBoxLayout>
#include <QLineEdit>

#include <algorithm>

namespace {

struct Words {
    QString title;
    QString sentence;
};

Words wordsFor(const ConnectionPhase& phase)
{
    using C = ConnectionPhase::Case;
    switch (phase.kind()) {
    case C::checking:
        return { QStringLiteral("Checking"), QStringLiteral("Reading the car\u2026") };
    case C::signedOut:
        return { QStringLiteral("Sign in"),
            QStringLiteral(
                "Nimbo reads your car through your Tesla account. The sign-in page opens in your browser.") };
    case C::signingIn:
        return { QStringLiteral("Signing in"),
            QStringLiteral("Finish signing in in your browser. This screen moves on by itself.") };
    case C::selectingVehicle:
        return { QStringLiteral("Choose your car"),
            QStringLiteral("This account has several cars. Nimbo watches one.") };
    case C::pairingKey:
        return { QStringLiteral("Approve Nimbo's key"),
            QStringLiteral(
                "Approve Nimbo's key for the car in the Tesla app on your phone. This screen moves on by itself.") };
    case C::waking:
        return { QStringLiteral("Waking the car"),
            QStringLiteral("Waiting for the car to answer. This can take a minute.") };
    case C::error:
        return { QStringLiteral("Needs you"), phase.as<ConnectionPhase::Failed>()->problem.message };
    default:
        break;
    }
    return { phase.progressLine(), QString() };
}

QString caseKey(ConnectionPhase::Case kind)
{
    static const char* const names[] = { "selectingVehicle", "waking", "connected", "asleep", "rateLimited", "offline",
        "error", "checking", "signedOut", "signingIn", "pairingKey" };
    return QString::fromLatin1(names[static_cast<int>(kind)]);
}

} // namespace

SetupView::SetupView(AppHost& app, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_countdown.setInterval(1000);
    connect(&m_countdown, &QTimer::timeout, this, &SetupView::tick);
}

void SetupView::setHost(Host* host)
{
    m_host = host;
}

QString SetupView::wantedKey() const
{
    if (m_asked == u"server" || !m_app.server())
        return QStringLiteral("server");
    // Until the host is made (the app makes it once the window has painted) the check shows:
    // asking the keychain for the token can take a round trip to the desktop's. A host that
    // cannot be made says why under the server's address.
    if (m_asked != u"token" && !m_host)
        return m_app.problem().isEmpty() ? QStringLiteral("checking") : QStringLiteral("server");
    if (m_asked == u"token" || !m_app.hasToken())
        return QStringLiteral("token");
    const ConnectionPhase& phase = m_host->connection().phase();
    const auto* failed = phase.as<ConnectionPhase::Failed>();
    // A refused token is fixed where a token is typed, with the server's reason under it,
    // whether or not the car was set up before.
    if (failed && failed->problem.fix.kind == FixAction::Kind::allowThisMac)
        return QStringLiteral("token:") + failed->problem.message;
    if (phase.isSetUp())
        return {};
    // Waking a car that was set up is news of the Car place, not a step of setting up.
    if (phase.kind() == ConnectionPhase::Case::waking && m_key.isEmpty() && m_screen == nullptr && m_built)
        return {};
    if (failed)
        return QStringLiteral("error:") + failed->problem.message;
    return caseKey(phase.kind());
}

void SetupView::refresh()
{
    const QString key = wantedKey();
    // A problem belongs to the step where it came up.
    if (m_host && !m_host->connection().phase().as<ConnectionPhase::Failed>())
        m_step = std::clamp(m_host->connection().phase().stepIndex(), 1, 3);
    m_built = true;
    if (key == m_key && (m_screen || key.isEmpty())) {
        tick();
        return;
    }
    m_key = key;
    build(key);
    emit changed();
}

void SetupView::askForToken()
{
    m_asked = QStringLiteral("token");
    refresh();
}

void SetupView::build(const QString& key)
{
    m_countdown.stop();
    if (m_screen) {
        m_screen->hide();
        m_screen->deleteLater();
    }
    m_screen = nullptr;
    m_primary = nullptr;
    m_field = nullptr;
    m_error = nullptr;
    if (key.isEmpty())
        return;

    const bool server = key == u"server";
    const bool token = key == u"token" || key.startsWith(u"token:");
    const QString refused = key.startsWith(u"token:") ? key.mid(6) : QString();
    const ConnectionPhase phase = m_host ? m_host->connection().phase() : ConnectionPhase::checking();
    Words words;
    QString step;
    if (server) {
        words = { QStringLiteral("Nimbo's server"),
            QStringLiteral("The address of the Nimbo server that relays your car: https, or http on this computer "
                           "only.") };
    } else if (token) {
        words = { QStringLiteral("Allow this computer"),
            QStringLiteral("Paste the device token from Nimbo's server. It goes to the keychain and is never shown "
                           "again.") };
    } else {
        words = wordsFor(phase);
        const int index = phase.as<ConnectionPhase::Failed>() ? m_step : std::max(phase.stepIndex(), 1);
        step = QStringLiteral("Step %1 of 4 \u00b7 %2").arg(index).arg(phase.progressLine());
    }

    const auto content = [&]() -> QWidget* {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(static_cast<int>(Metrics::unit * 3));
        int index = 0;
        if (!step.isEmpty()) {
            auto* progress = new Readout(step);
            column->addWidget(progress);
            rise(progress, index++);
        }
        auto* title = new Text(words.title, TypeToken::appDisplay);
        column->addWidget(title);
        rise(title, index++);
        if (!words.sentence.isEmpty()) {
            auto* sentence = new Text(words.sentence, TypeToken::body, Tone::muted);
            column->addWidget(sentence);
            rise(sentence, index++);
        }
        if (server || token) {
            m_field = new QLineEdit;
            m_field->setFont(Type::font(TypeToken::body));
            m_field->setMinimumHeight(static_cast<int>(NimboButton::minimumHeight));
            m_field->setTextMargins(Metrics::fieldInset, 0, Metrics::fieldInset, 0);
            if (server) {
                m_field->setAccessibleName(QStringLiteral("Server address"));
                m_field->setPlaceholderText(QStringLiteral("https://nimbo.example.com"));
                m_field->setText(m_app.server() ? m_app.server()->toString() : QString());
                connect(m_field, &QLineEdit::returnPressed, this, &SetupView::submitServer);
            } else {
                m_field->setAccessibleName(QStringLiteral("Device token"));
                m_field->setEchoMode(QLineEdit::Password);
                m_field->setPlaceholderText(QStringLiteral("Device token"));
                connect(m_field, &QLineEdit::returnPressed, this, &SetupView::submitToken);
            }
            column->addWidget(m_field);
            rise(m_field, index++);
            m_error = new Text(QString(), TypeToken::label, Tone::accent);
            m_error->hide();
            column->addWidget(m_error);
        }
        if (const auto* choosing = phase.as<ConnectionPhase::SelectingVehicle>(); choosing && !server && !token) {
            for (const VehicleChoice& choice : choosing->choices) {
                auto* pick = new NimboButton(choice.label(), ButtonStyle::ghost);
                pick->setAccessibleDescription(QStringLiteral("Watch this car"));
                connect(pick, &QAbstractButton::clicked, this, [this, choice] {
                    if (m_host)
                        m_host->connection().select(choice);
                });
                column->addWidget(pick, 0, Qt::AlignLeft);
                rise(pick, index++);
            }
        }
        return box;
    };

    const auto actions = [&](QHBoxLayout* row) {
        if (server) {
            m_primary = new NimboButton(QStringLiteral("Continue"));
            connect(m_primary, &QAbstractButton::clicked, this, &SetupView::submitServer);
            row->addWidget(m_primary);
            return;
        }
        auto* change = new NimboButton(QStringLiteral("Change server"), ButtonStyle::ghost);
        connect(change, &QAbstractButton::clicked, this, [this] {
            m_asked = QStringLiteral("server");
            refresh();
        });
        if (token) {
            m_primary = new NimboButton(QStringLiteral("Save token"));
            connect(m_primary, &QAbstractButton::clicked, this, &SetupView::submitToken);
            row->addWidget(change);
            // Asked from Settings to replace the token: the one stored can stay, unless the
            // server refused it.
            if (m_app.hasToken() && refused.isEmpty()) {
                auto* keep = new NimboButton(QStringLiteral("Keep the current token"), ButtonStyle::ghost);
                keep->setAccessibleDescription(QStringLiteral("Goes back without changing the device token."));
                connect(keep, &QAbstractButton::clicked, this, [this] {
                    m_asked.clear();
                    refresh();
                });
                row->addWidget(keep);
            }
            row->addWidget(m_primary);
            return;
        }
        std::function<void()> act;
        QString title;
        using C = ConnectionPhase::Case;
        switch (phase.kind()) {
        case C::signedOut:
        case C::signingIn:
            title = phase.kind() == C::signedOut ? FixAction::signIn().title(m_app.now())
                                                 : QStringLiteral("Open the sign-in page again");
            act = [this] { m_host->connection().connectTapped(); };
            break;
        case C::pairingKey:
            title = FixAction::approveKey().title(m_app.now());
            act = [this] { m_host->connection().approveKeyTapped(); };
            break;
        case C::error: {
            const FixAction fix = phase.as<ConnectionPhase::Failed>()->problem.fix;
            title = fix.title(m_app.now());
            if (fix.kind == FixAction::Kind::allowThisMac)
                act = [this] { askForToken(); };
            else
                act = [this, fix] { m_host->connection().perform(fix); };
            if (fix.kind == FixAction::Kind::retryAt)
                m_countdown.start();
            break;
        }
        default:
            break;
        }
        row->addWidget(change);
        if (act) {
            m_primary = new NimboButton(title);
            connect(m_primary, &QAbstractButton::clicked, this, [this, act] {
                if (m_host)
                    act();
            });
            row->addWidget(m_primary);
        }
    };

    m_screen = new CenteredScreen(content, actions);
    layout()->addWidget(m_screen);
    if (server)
        showError(m_app.problem());
    else if (token)
        showError(refused);
    if (m_field)
        m_field->setFocus();
    else if (m_primary)
        m_primary->setFocus();
}

void SetupView::tick()
{
    if (!m_primary || !m_host)
        return;
    const auto* failed = m_host->connection().phase().as<ConnectionPhase::Failed>();
    if (!failed || failed->problem.fix.kind != FixAction::Kind::retryAt) {
        m_countdown.stop();
        return;
    }
    const FixAction& fix = failed->problem.fix;
    m_primary->setText(fix.title(m_app.now()));
    m_primary->updateGeometry();
    if (!(fix.date > m_app.now()))
        m_countdown.stop();
}

void SetupView::showError(const QString& message)
{
    if (!m_error)
        return;
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
}

void SetupView::submitServer()
{
    if (!m_field)
        return;
    if (Result<Done> set = m_app.setServer(m_field->text()); !set) {
        showError(set.error().message);
        return;
    }
    m_asked.clear();
    refresh();
}

void SetupView::submitToken()
{
    if (!m_field)
        return;
    // The typed token leaves the field at once, whatever the keychain says.
    const QString token = m_field->text();
    m_field->clear();
    if (Result<Done> stored = m_app.setToken(token); !stored) {
        showError(stored.error().message);
        return;
    }
    m_asked.clear();
    refresh();
}
