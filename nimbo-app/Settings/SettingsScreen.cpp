#include "SettingsScreen.h"

#include "Design/Buttons.h"
#include "Design/Metrics.h"
#include "Design/Page.h"
#include "Design/Theme.h"
#include "Design/Type.h"
#include "Foundation/OwnerLocale.h"
#include "Foundation/SettingsStore.h"
#include "Host/Autostart.h"
#include "Stats/CarStats.h"
#include "Stats/Units.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A small card in the chosen palette, so the owner sees it before the window changes.
class PalettePreview : public QWidget {
public:
    explicit PalettePreview(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(72);
        setAccessibleName(QStringLiteral("Palette preview"));
    }

    void setPalette(Palette p)
    {
        m_palette = p;
        setAccessibleDescription(label(p));
        update();
    }
    Palette shownPalette() const { return m_palette; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const PaletteColors& c = colors(m_palette);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF all = QRectF(rect());
        p.fillRect(all, c.canvas);
        const QRectF card = all.adjusted(Metrics::unit * 2, Metrics::unit * 2, -Metrics::unit * 2, -Metrics::unit * 2);
        QPainterPath path;
        path.addRoundedRect(card, Metrics::radiusCard, Metrics::radiusCard);
        p.fillPath(path, c.surface);
        p.setPen(QPen(c.hairline, 1));
        p.drawPath(path);
        const QRectF chip(card.left() + Metrics::unit * 3, card.center().y() - 10, 20, 20);
        p.setPen(Qt::NoPen);
        p.setBrush(c.accent);
        p.drawEllipse(chip);
        p.setFont(Type::font(TypeToken::label));
        p.setPen(c.text);
        const QRectF words = card.adjusted(chip.right() - card.left() + Metrics::unit * 3, 0, 0, 0);
        p.drawText(words, Qt::AlignLeft | Qt::AlignVCenter, label(m_palette));
        p.setFont(Type::font(TypeToken::readout));
        p.setPen(c.textMuted);
        p.drawText(words.adjusted(0, 0, -Metrics::unit * 3, 0), Qt::AlignRight | Qt::AlignVCenter,
            QStringLiteral("READ 3 MIN AGO"));
    }

private:
    Palette m_palette = Palette::nimbo;
};

struct FieldText {
    const char* key;
    QString title;
    QString effect; // what the field changes, in one line
};

const std::vector<FieldText>& fieldTexts()
{
    static const std::vector<FieldText> texts {
        { "server", QStringLiteral("Server"),
            QStringLiteral("Nimbo's server, which reads the car and relays its commands.") },
        { "home", QStringLiteral("Home"),
            QStringLiteral(
                "Where you charge at home, as latitude,longitude: sessions there are priced at your rate.") },
        { "currency", QStringLiteral("Currency"),
            QStringLiteral("The money of your rates, savings and statement, as a code such as EUR; left empty, "
                           "your locale's.") },
        { "homeRate", QStringLiteral("Home electricity rate"),
            QStringLiteral("Per kWh, in your currency: prices home charging and the savings.") },
        { "gasPrice", QStringLiteral("Gas price"),
            QStringLiteral("Per gallon (4.59) or per litre (1.85/L), in your currency: what the same distance "
                           "would cost in a gas car.") },
        { "mpg", QStringLiteral("Fuel economy"),
            QStringLiteral("Of the gas car you compare with, in MPG (28) or litres per 100 km (6.5 L/100km), for "
                           "the savings and the statement.") },
    };
    return texts;
}

// An example in the owner's own money and measures.
QString placeholder(const QString& key)
{
    if (key == u"currency")
        return OwnerLocale::currency();
    const bool usSystem = Units::usesUSSystem(OwnerLocale::measurement());
    if (key == u"gasPrice" && !usSystem)
        return QStringLiteral("1.85/L");
    if (key == u"mpg" && !usSystem)
        return QStringLiteral("6.5 L/100km");
    for (const auto& k : HostSettings::keys())
        if (key == QLatin1String(k.name))
            return QString::fromLatin1(k.example);
    return {};
}

QLabel* titleLine(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    Type::apply(l, TypeToken::label);
    return l;
}

QLabel* effectLine(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setProperty("nimboMuted", true);
    Type::apply(l, TypeToken::label);
    return l;
}

} // namespace

SettingsScreen::SettingsScreen(SettingsStore& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_settings(store)
{
    setAccessibleName(QStringLiteral("Settings"));
    // The settings are taller than the window: they scroll rather than squeeze.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAccessibleName(QStringLiteral("Settings list"));
    scroll->viewport()->setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    auto* centre = new QHBoxLayout(content);
    centre->setContentsMargins(Metrics::gutter, Metrics::gutter, Metrics::gutter, Metrics::gutter);
    // One column of fields, as wide as a form reads well, in the middle of a large window.
    auto* form = new QWidget(content);
    form->setMaximumWidth(Metrics::formWidth);
    form->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centre->addWidget(form);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Metrics::unit);

    for (const FieldText& f : fieldTexts()) {
        const QString key = QString::fromLatin1(f.key);
        column->addWidget(titleLine(f.title, this));
        column->addWidget(effectLine(f.effect, this));
        auto* edit = new QLineEdit(this);
        edit->setAccessibleName(f.title);
        edit->setAccessibleDescription(f.effect);
        edit->setPlaceholderText(placeholder(key));
        edit->setClearButtonEnabled(true);
        edit->setTextMargins(Metrics::fieldInset, 0, Metrics::fieldInset, 0);
        Type::apply(edit, TypeToken::body);
        column->addWidget(edit);
        if (key == u"home") {
            m_useCarPosition
                = new NimboButton(QStringLiteral("Use the car's current position"), ButtonStyle::ghost, this);
            m_useCarPosition->setAccessibleName(QStringLiteral("Use the car's current position"));
            m_useCarPosition->hide();
            connect(m_useCarPosition, &QAbstractButton::clicked, this, [this] {
                if (!m_carPosition)
                    return;
                m_fields[QStringLiteral("home")].edit->setText(*m_carPosition);
                apply(QStringLiteral("home"));
            });
            column->addWidget(m_useCarPosition, 0, Qt::AlignLeft);
        }
        m_fields.insert(key, Field { edit, addProblemLine(column) });
        connect(edit, &QLineEdit::editingFinished, this, [this, key] { apply(key); });
        column->addSpacing(Metrics::unit * 2);
    }

    column->addWidget(titleLine(QStringLiteral("Palette"), this));
    column->addWidget(effectLine(QStringLiteral("The colours of the app and the widget."), this));
    m_palette = new QComboBox(this);
    m_palette->setAccessibleName(QStringLiteral("Palette"));
    for (const auto& [value, name] : EnumStrings<Palette>::table)
        m_palette->addItem(label(value), QString::fromLatin1(name.data(), qsizetype(name.size())));
    column->addWidget(m_palette);
    auto* preview = new PalettePreview(this);
    m_preview = preview;
    column->addWidget(m_preview);
    connect(m_palette, &QComboBox::currentIndexChanged, this, &SettingsScreen::choosePalette);
    column->addSpacing(Metrics::unit * 2);

    column->addWidget(titleLine(QStringLiteral("Reduce motion"), this));
    column->addWidget(effectLine(QStringLiteral("Stills the ring and the transitions."), this));
    m_reduceMotion = new QComboBox(this);
    m_reduceMotion->setAccessibleName(QStringLiteral("Reduce motion"));
    m_reduceMotion->addItem(QStringLiteral("Follow the desktop"));
    m_reduceMotion->addItem(QStringLiteral("On"));
    m_reduceMotion->addItem(QStringLiteral("Off"));
    column->addWidget(m_reduceMotion);
    connect(m_reduceMotion, &QComboBox::currentIndexChanged, this, &SettingsScreen::chooseReduceMotion);
    column->addSpacing(Metrics::unit * 2);

    column->addWidget(titleLine(QStringLiteral("Device token"), this));
    column->addWidget(effectLine(QStringLiteral("Kept in the keychain and never shown."), this));
    auto* tokenRow = new QHBoxLayout;
    m_replaceToken = new NimboButton(QStringLiteral("Replace the token"), ButtonStyle::ghost, this);
    m_replaceToken->setAccessibleName(QStringLiteral("Replace the token"));
    m_replaceToken->setAccessibleDescription(
        QStringLiteral("Type a new device token; the one stored stays until the new one is saved."));
    m_removeToken = new NimboButton(QStringLiteral("Remove the token"), ButtonStyle::ghost, this);
    m_removeToken->setAccessibleName(QStringLiteral("Remove the token"));
    m_removeToken->setAccessibleDescription(QStringLiteral("Removes the device token from the keychain."));
    tokenRow->addWidget(m_replaceToken);
    tokenRow->addWidget(m_removeToken);
    tokenRow->addStretch(1);
    column->addLayout(tokenRow);
    m_tokenProblem = addProblemLine(column);
    connect(m_replaceToken, &QAbstractButton::clicked, this, [this] {
        disarmRemoveToken();
        emit replaceTokenRequested();
    });
    // Removing is asked twice: the token cannot be shown again, only typed again.
    connect(m_removeToken, &QAbstractButton::clicked, this, [this] {
        if (!m_removeArmed) {
            m_removeArmed = true;
            m_removeToken->setText(QStringLiteral("Remove it from this computer"));
            m_removeToken->setAccessibleName(m_removeToken->text());
            showProblem(m_tokenProblem,
                QStringLiteral("Nimbo stops talking to the server until a device token is typed again."));
            return;
        }
        disarmRemoveToken();
        emit removeTokenRequested();
    });
    column->addSpacing(Metrics::unit * 2);

    m_startAtLogin = new QCheckBox(QStringLiteral("Start at login"), this);
    m_startAtLogin->setAccessibleName(QStringLiteral("Start at login"));
    Type::apply(m_startAtLogin, TypeToken::label);
    column->addWidget(m_startAtLogin);
    column->addWidget(effectLine(QStringLiteral("Opens Nimbo when you log in to this computer."), this));
    m_startAtLoginProblem = addProblemLine(column);
    connect(m_startAtLogin, &QCheckBox::toggled, this, &SettingsScreen::chooseStartAtLogin);

    column->addStretch(1);
    scroll->setWidget(content);
    Page::leaveWheelToPage(content);
    reload();
    restyle();
}

QLabel* SettingsScreen::addProblemLine(QVBoxLayout* column)
{
    auto* line = new QLabel(this);
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    line->setProperty("nimboProblem", true);
    line->hide();
    Type::apply(line, TypeToken::label);
    column->addWidget(line);
    return line;
}

void SettingsScreen::showProblem(QLabel* line, const QString& sentence)
{
    line->setText(sentence);
    line->setAccessibleName(sentence);
    line->setVisible(!sentence.isEmpty());
}

void SettingsScreen::reload()
{
    disarmRemoveToken();
    m_loading = true;
    for (auto it = m_fields.begin(); it != m_fields.end(); ++it) {
        it->edit->setText(m_settings.text(it.key()).value_or(QString()));
        showProblem(it->problem, {});
    }
    const QString paletteName = m_settings.palette().value_or(QStringLiteral("nimbo"));
    const Palette palette = fromRaw<Palette>(paletteName.toStdString()).value_or(Palette::nimbo);
    m_palette->setCurrentIndex(m_palette->findData(paletteName));
    static_cast<PalettePreview*>(m_preview)->setPalette(palette);
    const QVariant reduce = m_store.value(reduceMotionKey.toString());
    m_reduceMotion->setCurrentIndex(!reduce.isValid() ? 0 : reduce.toBool() ? 1 : 2);
    m_startAtLogin->setChecked(Autostart::isEnabled());
    showProblem(m_startAtLoginProblem, {});
    m_loading = false;
}

QLineEdit* SettingsScreen::field(const QString& key) const
{
    return m_fields.value(key).edit;
}

QString SettingsScreen::problem(const QString& key) const
{
    const Field f = m_fields.value(key);
    return f.problem && !f.problem->isHidden() ? f.problem->text() : QString();
}

void SettingsScreen::disarmRemoveToken()
{
    m_removeArmed = false;
    m_removeToken->setText(QStringLiteral("Remove the token"));
    m_removeToken->setAccessibleName(m_removeToken->text());
    showProblem(m_tokenProblem, {});
}

void SettingsScreen::showTokenProblem(const QString& sentence)
{
    showProblem(m_tokenProblem, sentence);
}

QString SettingsScreen::tokenProblem() const
{
    return !m_tokenProblem->isHidden() ? m_tokenProblem->text() : QString();
}

QString SettingsScreen::startAtLoginProblem() const
{
    return !m_startAtLoginProblem->isHidden() ? m_startAtLoginProblem->text() : QString();
}

bool SettingsScreen::apply(const QString& key)
{
    auto it = m_fields.find(key);
    if (it == m_fields.end() || m_loading)
        return false;
    const QString text = it->edit->text();
    const auto before = m_settings.text(key);
    auto done = text.trimmed().isEmpty() ? m_settings.unset(key) : m_settings.set(key, text);
    if (!done) {
        // The owner's text stays, so it can be corrected rather than typed again.
        showProblem(it->problem, done.error().message);
        return false;
    }
    showProblem(it->problem, {});
    const auto after = m_settings.text(key);
    it->edit->setText(after.value_or(QString()));
    if (after != before)
        emit settingChanged(key);
    return true;
}

void SettingsScreen::setNewestStats(const CarStats& stats)
{
    const auto position = stats.location.value();
    m_carPosition = position ? std::optional<QString>(
                        QStringLiteral("%1,%2").arg(QString::number(position->lat, 'g', QLocale::FloatingPointShortest),
                            QString::number(position->lon, 'g', QLocale::FloatingPointShortest)))
                             : std::nullopt;
    m_useCarPosition->setVisible(m_carPosition.has_value());
}

void SettingsScreen::choosePalette(int index)
{
    if (m_loading || index < 0)
        return;
    const QString name = m_palette->itemData(index).toString();
    const auto palette = fromRaw<Palette>(name.toStdString());
    if (!palette)
        return;
    static_cast<PalettePreview*>(m_preview)->setPalette(*palette);
    if (auto done = m_settings.set(QStringLiteral("palette"), name); !done)
        return;
    emit settingChanged(QStringLiteral("palette"));
    emit paletteChanged(*palette);
}

void SettingsScreen::chooseReduceMotion(int index)
{
    if (m_loading)
        return;
    std::optional<bool> reduce;
    if (index == 0)
        m_store.remove(reduceMotionKey.toString());
    else
        m_store.setValue(reduceMotionKey.toString(), *(reduce = index == 1));
    emit settingChanged(reduceMotionKey.toString());
    emit reduceMotionChanged(reduce);
}

void SettingsScreen::chooseStartAtLogin(bool on)
{
    if (m_loading)
        return;
    const auto done = on ? Autostart::enable(m_autostartCommand) : Autostart::disable();
    if (done) {
        showProblem(m_startAtLoginProblem, {});
        return;
    }
    showProblem(m_startAtLoginProblem, done.error().message);
    m_loading = true;
    m_startAtLogin->setChecked(Autostart::isEnabled());
    m_loading = false;
}

bool SettingsScreen::event(QEvent* event)
{
    if (event->type() == Theme::changeEventType())
        restyle();
    return QWidget::event(event);
}

void SettingsScreen::showEvent(QShowEvent* event)
{
    reload();
    QWidget::showEvent(event);
}

void SettingsScreen::restyle()
{
    const PaletteColors& c = Theme::of(this).c();
    Theme::applyToQtPalette(this);
    const QPalette p = palette();
    setAutoFillBackground(true);
    for (QLabel* l : findChildren<QLabel*>()) {
        QPalette lp = l->palette();
        if (l->property("nimboProblem").toBool())
            lp.setColor(QPalette::WindowText, c.accent);
        else if (l->property("nimboMuted").toBool())
            lp.setColor(QPalette::WindowText, c.textMuted);
        else
            continue;
        l->setPalette(lp);
    }
}
