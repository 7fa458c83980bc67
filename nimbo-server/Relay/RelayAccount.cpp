// The relay's answers to the Nimbo API: sign-in, the car, commands, plans and questions.
#include "RelayAccount.h"
#include "Records/CommandTable.h"

#include "PollPolicy.h"

#include "AccountSupport.h"
#include "PlanDraft.h"
#include "Records/AccountRecords.h"
#include "Records/AskResult.h"
#include "Records/BufferedReading.h"
#include "Records/ConnectionStatus.h"
#include "Records/HistoryRecords.h"
#include "Records/Policy.h"
#include "Records/ServiceBodies.h"
#include "Records/SuperchargerSession.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QUuid>

#include <cmath>

Q_DECLARE_LOGGING_CATEGORY(relayLog)

using namespace SimAccount;

namespace {
constexpr double signInSeconds = 600;
constexpr int keptReads = 2000;

CarState reachOf(const JSONTree& vehicle)
{
    const QString state = vehicle["state"] ? vehicle["state"]->qstring().value_or(QString()) : QString();
    if (state == u"online")
        return CarState::online;
    if (state == u"asleep")
        return CarState::asleep;
    if (state == u"offline")
        return CarState::offline;
    return CarState::unknown;
}

const JSONTree* response(const JSONTree& answer)
{
    return answer["response"];
}
} // namespace

RelayAccount::RelayAccount(RelaySettings settings, std::unique_ptr<RelayStore> store, Clock clock, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_store(std::move(store))
    , m_clock(std::move(clock))
    , m_api(std::move(settings), *m_store, m_clock)
    , m_book({ [this](const char* prefix) { return newId(prefix); },
          [this](const CommandRecord& record) {
              push("command", "record", Json::encodeValue(record));
              keepCommand(record);
          },
          [this] { pushState(); } })
    , m_plans([this](const Plan& plan) {
        (void)m_store->putRecord(QStringLiteral("plan"), plan.id, m_vin, plan.createdAt, Json::encodeValue(plan));
        push("plan", "plan", Json::encodeValue(plan));
        if (plan.state == u"approved")
            pushState();
    })
{
    if (auto chosen = m_store->get(QStringLiteral("selectedVin")))
        m_vin = chosen->qstring().value_or(QString());
    if (!m_vin.isEmpty())
        if (auto newest = m_store->newest(QStringLiteral("read"), m_vin))
            if (auto read = Json::decodeValue<VehicleRead>(*newest))
                m_lastRead = *read;
    m_live = LiveState(m_vin, false, m_lastRead ? m_lastRead->checkedAt.value_or(0) : 0);
    std::vector<Plan> plans;
    for (const JSONTree& plan : m_store->records(QStringLiteral("plan"), m_vin, 0, 1e15).valueOr({}))
        if (auto decoded = Json::decodeValue<Plan>(plan))
            plans.push_back(*decoded);
    m_plans.restore(std::move(plans));
    restoreCommands();
    m_nextPoll = m_clock();
}

void RelayAccount::keepCommand(const CommandRecord& record)
{
    // With its parameters, so that a command still to be sent survives a restart.
    const CommandBook::Entry* entry = m_book.find(record.id);
    JSONTree kept = JSONTree::object({ { "record", Json::encodeValue(record) },
        { "params", entry ? entry->params : JSONTree(JSONTree::Object {}) } });
    const QString vin = entry ? entry->vin : m_vin;
    if (auto saved = m_store->putRecord(QStringLiteral("command"), record.id, vin, record.createdAt, kept); !saved)
        qCWarning(relayLog) << "Could not keep command" << record.id << ":" << saved.error().message;
}

void RelayAccount::restoreCommands()
{
    if (m_vin.isEmpty())
        return;
    const Date now = m_clock();
    std::vector<QString> stale;
    for (const JSONTree& kept :
        m_store->records(QStringLiteral("command"), m_vin, ms(now - restoredCommandsSeconds), 1e15).valueOr({})) {
        // Kept with its parameters, or (as the first relays kept them) the record alone.
        const JSONTree* record = kept["record"];
        auto decoded = Json::decodeValue<CommandRecord>(record ? *record : kept);
        if (!decoded)
            continue;
        const JSONTree* params = kept["params"];
        CommandBook::Entry entry { *decoded, params && params->object() ? *params : JSONTree(JSONTree::Object {}),
            m_vin, std::nullopt };
        // One that was on its way may or may not have reached the car; one whose time
        // passed while the relay was stopped is not sent late.
        const CommandState state = entry.record.state;
        if (state == CommandState::sending
            || (state == CommandState::scheduled && entry.record.sendAt
                && *entry.record.sendAt < ms(now - lateCommandSeconds)))
            stale.push_back(entry.record.id);
        m_book.restore(std::move(entry));
    }
    for (const QString& id : stale) {
        CommandBook::Entry* entry = m_book.find(id);
        addEvent(now, QStringLiteral("command"), QStringLiteral("Failed: %1").arg(entry->record.title()),
            QStringLiteral("Nimbo's service was stopped before it could send this."));
        m_book.finish(*entry, false, now);
    }
}

RelayAccount::~RelayAccount() = default;

QString RelayAccount::newId(const char* prefix)
{
    return QStringLiteral("%1-%2").arg(QLatin1String(prefix), QUuid::createUuid().toString(QUuid::Id128).left(12));
}

std::optional<QString> RelayAccount::deviceFor(QByteArrayView token)
{
    return m_store->deviceFor(token, m_clock());
}

bool RelayAccount::stillAllowed(const QString& device)
{
    return m_store->deviceExists(device);
}

std::optional<ApiReply> RelayAccount::needsSignIn() const
{
    if (!m_api.signedIn() || m_api.loginRequired())
        return ApiReply::error(401, "tesla_login_required", QStringLiteral("Sign in to the car maker first."));
    return std::nullopt;
}

std::optional<ApiReply> RelayAccount::needsCar() const
{
    if (auto refused = needsSignIn())
        return refused;
    if (m_vin.isEmpty())
        return ApiReply::error(409, "no_vehicle", QStringLiteral("No car is selected."));
    return std::nullopt;
}

std::optional<ApiReply> RelayAccount::refuseLive()
{
    return needsCar();
}

std::vector<QByteArray> RelayAccount::openingFrames()
{
    std::vector<QByteArray> frames;
    if (auto state = JSONTree::object({ { "type", "state" }, { "snapshot", Json::encodeValue(snapshot()) } }).encode())
        frames.push_back(*state);
    for (const CommandRecord& record : m_book.finished(m_vin, ms(m_clock() - 86400.0)))
        if (auto bytes = JSONTree::object({ { "type", "command" }, { "record", Json::encodeValue(record) } }).encode())
            frames.push_back(*bytes);
    return frames;
}

QCoro::Task<ApiReply> RelayAccount::answer(Endpoint endpoint, ApiRequest r, QStringList p, QString device)
{
    switch (endpoint) {
    case Endpoint::state:
        co_return needsCar().value_or(ApiReply::json(snapshot()));
    case Endpoint::live:
        co_return ApiReply::error(400, "websocket_required", QStringLiteral("The live stream needs a WebSocket."));
    case Endpoint::send:
        co_return sendCommand(r);
    case Endpoint::confirm:
    case Endpoint::decline:
    case Endpoint::undo:
        co_return m_book.act(p[1], p[2], m_clock());
    case Endpoint::currentPlan:
        co_return m_plans.current();
    case Endpoint::proposePlan:
        if (auto refused = needsCar())
            co_return *refused;
        co_return m_plans.propose(r, newId("plan"), m_book, m_vin, m_clock(), homeRateUsd);
    case Endpoint::approvePlan:
        co_return m_plans.approve(p[1], m_book, m_clock());
    case Endpoint::drives:
        co_return history(r, QStringLiteral("drive"));
    case Endpoint::charges:
        co_return history(r, QStringLiteral("charge"));
    case Endpoint::unobserved:
        co_return history(r, QStringLiteral("unobserved"));
    case Endpoint::events:
        co_return history(r, QStringLiteral("event"));
    case Endpoint::ask:
        co_return ask(r);
    case Endpoint::connection:
        co_return connection();
    case Endpoint::oauthStart:
        co_return co_await startSignIn(r, device);
    case Endpoint::pairing:
        co_return co_await pairing();
    case Endpoint::setHome:
        co_return setHome(r);
    case Endpoint::setBilling:
        co_return setBilling(r);
    case Endpoint::preflight:
        co_return preflight();
    case Endpoint::vehicles:
        co_return co_await vehicles();
    case Endpoint::select:
        co_return co_await select(r);
    case Endpoint::vehicle:
        co_return co_await vehicle(r);
    case Endpoint::wake:
        co_return co_await wake();
    case Endpoint::readings:
        co_return readings(r);
    case Endpoint::releaseNotes:
        co_return co_await releaseNotes(r);
    case Endpoint::chargingHistory:
        co_return co_await chargingHistory(r);
    }
    co_return ApiReply::error(404, "not_found");
}

// Sign-in -------------------------------------------------------------------------------

QCoro::Task<ApiReply> RelayAccount::startSignIn(ApiRequest request, QString device)
{
    if (auto start = body<StartBody>(request); !start)
        co_return badRequest(start.error().message);
    auto state = m_store->newSignInState(device, m_clock() + signInSeconds);
    if (!state)
        co_return ApiReply::error(500, "storage", state.error().message);
    co_return ApiReply::json(URLBody { m_api.authorizeUrl(*state).toString(QUrl::FullyEncoded) });
}

QCoro::Task<std::optional<ApiReply>> RelayAccount::page(ApiRequest request)
{
    if (request.path != u"/oauth/callback")
        co_return std::nullopt;
    co_return co_await finishSignIn(request);
}

QCoro::Task<ApiReply> RelayAccount::finishSignIn(ApiRequest request)
{
    const QString state = request.query.queryItemValue(QStringLiteral("state"));
    const QString code = request.query.queryItemValue(QStringLiteral("code"));
    auto device = m_store->takeSignInState(state, m_clock());
    if (!device)
        co_return ApiReply::page(500, QStringLiteral("Sign-in failed"), device.error().message);
    if (!*device)
        co_return ApiReply::page(400, QStringLiteral("Sign-in link expired"),
            QStringLiteral("This sign-in link was already used, is older than ten minutes, or was never issued. "
                           "Start signing in again from Nimbo."));
    if (code.isEmpty() || code.size() > 2048) {
        const QString refused = request.query.queryItemValue(QStringLiteral("error"));
        co_return ApiReply::page(400, QStringLiteral("Sign-in was not completed"),
            refused.isEmpty()
                ? QStringLiteral("The car maker sent no sign-in code. Start signing in again from Nimbo.")
                : QStringLiteral("The car maker said: %1. Start signing in again from Nimbo.").arg(refused.left(200)));
    }
    QPointer<RelayAccount> self(this);
    auto signedIn = co_await m_api.signIn(code);
    if (!self)
        co_return ApiReply::error(503, "stopping");
    if (!signedIn)
        co_return ApiReply::page(502, QStringLiteral("Sign-in failed"),
            QStringLiteral("The car maker did not accept the sign-in: %1")
                .arg(QString::fromUtf8(signedIn.error().reply.body).left(300)));
    addEvent(m_clock(), QStringLiteral("account"), QStringLiteral("Signed in"),
        QStringLiteral("Signed in to the car maker from %1.").arg(**device));
    pushState();
    co_return ApiReply::page(
        200, QStringLiteral("Signed in"), QStringLiteral("Nimbo can now reach your car. You can close this window."));
}

ApiReply RelayAccount::connection() const
{
    const bool signedIn = m_api.signedIn();
    const bool loginRequired = signedIn && m_api.loginRequired();
    const ConnectionStatus status { signedIn, loginRequired, !m_vin.isEmpty() };
    const Connection link { signedIn && !loginRequired && m_paired.value_or(false) && !m_vin.isEmpty(),
        m_settings.pairingLink() };
    return SimAccount::connectionReply(status, link);
}

// Vehicles and pairing ------------------------------------------------------------------

QCoro::Task<Result<std::vector<VehicleChoice>, FleetError>> RelayAccount::listVehicles()
{
    std::vector<VehicleChoice> out;
    for (int page = 1; page <= 20; ++page) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("page"), QString::number(page));
        query.addQueryItem(QStringLiteral("per_page"), QStringLiteral("50"));
        auto answer
            = co_await m_api.call("GET", QStringLiteral("/api/1/vehicles"), query, std::nullopt, FleetApi::Kind::free);
        if (!answer)
            co_return Unexpected { answer.error() };
        const JSONTree* list = response(*answer);
        if (!list || !list->array())
            break;
        for (const JSONTree& v : *list->array()) {
            VehicleChoice choice;
            choice.vin = v["vin"] ? v["vin"]->qstring().value_or(QString()) : QString();
            if (v["display_name"])
                choice.name = v["display_name"]->qstring();
            choice.state = reachOf(v);
            if (!choice.vin.isEmpty())
                out.push_back(choice);
        }
        const JSONTree* pagination = (*answer)["pagination"];
        const JSONTree* next = pagination ? (*pagination)["next"] : nullptr;
        if (!next || next->isNull() || list->array()->empty())
            break;
    }
    co_return out;
}

QCoro::Task<ApiReply> RelayAccount::vehicles()
{
    if (auto refused = needsSignIn())
        co_return *refused;
    QPointer<RelayAccount> self(this);
    auto list = co_await listVehicles();
    if (!self)
        co_return ApiReply::error(503, "stopping");
    if (!list)
        co_return list.error().reply;
    co_return ApiReply::json(*list);
}

QCoro::Task<ApiReply> RelayAccount::select(ApiRequest request)
{
    if (auto refused = needsSignIn())
        co_return *refused;
    auto chosen = body<SelectBody>(request);
    if (!chosen)
        co_return badRequest(chosen.error().message);
    QPointer<RelayAccount> self(this);
    auto list = co_await listVehicles();
    if (!self)
        co_return ApiReply::error(503, "stopping");
    if (!list)
        co_return list.error().reply;
    const auto found
        = std::find_if(list->begin(), list->end(), [&](const VehicleChoice& c) { return c.vin == chosen->vin; });
    if (found == list->end())
        co_return ApiReply::error(404, "unknown_vehicle", QStringLiteral("No car on this account has that VIN."));
    if (auto saved = m_store->put(QStringLiteral("selectedVin"), JSONTree(found->vin.toStdString())); !saved)
        co_return ApiReply::error(500, "storage", saved.error().message);
    if (m_vin != found->vin) {
        m_vin = found->vin;
        m_lastRead.reset();
        m_tracker.reset();
        m_live = LiveState(m_vin, found->state == CarState::online, ms(m_clock()));
        m_live.name = found->name;
    }
    m_nextPoll = m_clock();
    pushState();
    co_return ApiReply::json(OK { true });
}

QCoro::Task<ApiReply> RelayAccount::pairing()
{
    if (auto refused = needsSignIn())
        co_return *refused;
    QPointer<RelayAccount> self(this);
    // Before a car is chosen, any car of the account that knows the key will do.
    std::vector<QString> vins;
    if (!m_vin.isEmpty()) {
        vins.push_back(m_vin);
    } else {
        auto list = co_await listVehicles();
        if (!self)
            co_return ApiReply::error(503, "stopping");
        if (!list)
            co_return list.error().reply;
        for (const VehicleChoice& c : *list)
            vins.push_back(c.vin);
    }
    if (vins.empty())
        co_return ApiReply::json(Paired { false });
    JSONTree::Array vinArray;
    for (const QString& v : vins)
        vinArray.emplace_back(v.toStdString());
    JSONTree::Object asked;
    asked.emplace_back("vins", JSONTree(std::move(vinArray)));
    auto status = co_await m_api.call(
        "POST", QStringLiteral("/api/1/vehicles/fleet_status"), {}, JSONTree(std::move(asked)), FleetApi::Kind::free);
    if (!self)
        co_return ApiReply::error(503, "stopping");
    if (!status)
        co_return status.error().reply;
    bool paired = false;
    if (const JSONTree* r = response(*status)) {
        if (const JSONTree* keyed = (*r)["key_paired_vins"]; keyed && keyed->array())
            for (const JSONTree& v : *keyed->array())
                paired = paired || std::find(vins.begin(), vins.end(), v.qstring().value_or(QString())) != vins.end();
        if (const JSONTree* info = (*r)["vehicle_info"]; info && !m_vin.isEmpty())
            if (const JSONTree* car = (*info)[m_vin.toStdString()])
                if (const JSONTree* required = (*car)["vehicle_command_protocol_required"])
                    m_signedOnly = required->boolean().value_or(false);
    }
    m_paired = paired;
    co_return ApiReply::json(Paired { paired });
}

// Reads ---------------------------------------------------------------------------------

QCoro::Task<Result<VehicleRead, FleetError>> RelayAccount::readCar(bool allowData, bool forceData)
{
    QPointer<RelayAccount> self(this);
    const QString car = m_vin;
    const QString tag = QString::fromLatin1(QUrl::toPercentEncoding(car));
    // The state check is free and never wakes the car.
    auto summary
        = co_await m_api.call("GET", QStringLiteral("/api/1/vehicles/") + tag, {}, std::nullopt, FleetApi::Kind::free);
    if (!self)
        co_return Unexpected { FleetError { 0, ApiReply::error(503, "stopping") } };
    if (!summary)
        co_return Unexpected { summary.error() };
    const JSONTree* r = response(*summary);
    const CarState reach = r ? reachOf(*r) : CarState::unknown;
    const Date now = m_clock();
    const bool woke = m_lastRead && m_lastRead->state != CarState::online && reach == CarState::online;
    PollPolicy::Seen seen;
    seen.reach = reach;
    seen.woke = woke;
    seen.driving = m_live.gear && (*m_live.gear == u"D" || *m_live.gear == u"R" || *m_live.gear == u"N");
    seen.charging = m_live.chargeState && *m_live.chargeState == u"Charging";
    seen.sinceActive = now - m_lastActive;
    seen.sinceData = now - m_lastData;
    const PollPolicy::Next next = PollPolicy::next(seen);
    m_nextPoll = now + next.inSeconds;
    VehicleRead read { reach, ms(now), std::nullopt, std::nullopt };
    if (reach == CarState::online && allowData && (forceData || next.readData)) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("endpoints"),
            QStringLiteral("charge_state;climate_state;drive_state;location_data;vehicle_config;vehicle_state"));
        auto data = co_await m_api.call("GET", QStringLiteral("/api/1/vehicles/%1/vehicle_data").arg(tag), query,
            std::nullopt, FleetApi::Kind::data);
        if (!self)
            co_return Unexpected { FleetError { 0, ApiReply::error(503, "stopping") } };
        if (data) {
            if (const JSONTree* document = response(*data); document && document->object()) {
                read.fetchedAt = ms(m_clock());
                read.data = *document;
                m_lastData = m_clock();
            }
        } else if (data.error().status == 408) {
            // It fell asleep between the two calls.
            read.state = CarState::asleep;
        } else {
            co_return Unexpected { data.error() };
        }
    }
    if (car == m_vin)
        ingest(read);
    co_return read;
}

QCoro::Task<ApiReply> RelayAccount::vehicle(ApiRequest request)
{
    if (auto refused = needsCar())
        co_return *refused;
    const QString mode = request.query.queryItemValue(QStringLiteral("mode"));
    if (mode != u"fresh" && mode != u"cached")
        co_return badRequest(QStringLiteral("\"mode\" must be fresh or cached."));
    if (mode == u"cached") {
        VehicleRead cached
            = m_lastRead.value_or(VehicleRead { CarState::unknown, std::nullopt, std::nullopt, std::nullopt });
        co_return ApiReply::json(cached);
    }
    auto read = co_await readCar(true, true);
    if (!read)
        co_return read.error().reply;
    co_return ApiReply::json(*read);
}

QCoro::Task<ApiReply> RelayAccount::wake()
{
    if (auto refused = needsCar())
        co_return *refused;
    QPointer<RelayAccount> self(this);
    auto woke = co_await m_api.call("POST",
        QStringLiteral("/api/1/vehicles/%1/wake_up").arg(QString::fromLatin1(QUrl::toPercentEncoding(m_vin))), {},
        std::nullopt, FleetApi::Kind::wake);
    if (!self)
        co_return ApiReply::error(503, "stopping");
    if (!woke)
        co_return woke.error().reply;
    addEvent(m_clock(), QStringLiteral("woke"), QStringLiteral("Waking the car"),
        QStringLiteral("Nimbo asked the car to wake."));
    // Look again soon: the car is online within a minute.
    m_nextPoll = std::min(m_nextPoll, m_clock() + 15.0);
    pushState();
    co_return ApiReply::json(OK { true });
}

QCoro::Task<void> RelayAccount::pollOnce()
{
    if (m_polling || m_vin.isEmpty() || needsSignIn())
        co_return;
    m_polling = true;
    QPointer<RelayAccount> self(this);
    auto read = co_await readCar(true, false);
    if (!self)
        co_return;
    m_polling = false;
    if (!read) {
        // The car maker's own wait when it gave one, else five minutes.
        double wait = PollPolicy::checkSeconds;
        if (!read.error().reply.retryAfter.isEmpty())
            wait = std::max(wait, read.error().reply.retryAfter.toDouble());
        m_nextPoll = m_clock() + wait;
        qCInfo(relayLog) << "Reading the car failed:" << read.error().status;
    }
}

void RelayAccount::advanceTo(Date)
{
    const Date now = m_clock();
    if (!m_polling && now >= m_nextPoll && !m_vin.isEmpty() && !needsSignIn())
        pollOnce();
    for (CommandBook::Entry* entry : m_book.due(now))
        deliverCommand(this, entry->record.id);
}

QCoro::Task<ApiReply> RelayAccount::releaseNotes(ApiRequest request)
{
    if (auto refused = needsCar())
        co_return *refused;
    const QString staged = request.query.queryItemValue(QStringLiteral("staged"));
    if (staged != u"true" && staged != u"false")
        co_return badRequest(QStringLiteral("\"staged\" must be true or false."));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("staged"), staged);
    auto notes = co_await m_api.call("GET",
        QStringLiteral("/api/1/vehicles/%1/release_notes").arg(QString::fromLatin1(QUrl::toPercentEncoding(m_vin))),
        query, std::nullopt, FleetApi::Kind::free);
    if (!notes)
        co_return notes.error().reply;
    co_return ApiReply::json(*notes);
}

QCoro::Task<ApiReply> RelayAccount::chargingHistory(ApiRequest request)
{
    if (auto refused = needsCar())
        co_return *refused;
    const QString since = request.query.queryItemValue(QStringLiteral("startTime"));
    if (!QDateTime::fromString(since, Qt::ISODate).isValid())
        co_return badRequest(
            QStringLiteral("\"startTime\" must be an ISO 8601 date-time such as 2025-03-01T08:00:00Z."));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("vin"), m_vin);
    query.addQueryItem(QStringLiteral("startTime"), since);
    auto answer = co_await m_api.call(
        "GET", QStringLiteral("/api/1/dx/charging/history"), query, std::nullopt, FleetApi::Kind::free);
    if (!answer)
        co_return answer.error().reply;
    std::vector<SuperchargerSession> sessions;
    const JSONTree* r = response(*answer);
    const JSONTree* data = r ? (*r)["data"] : nullptr;
    if (data && data->array())
        for (const JSONTree& item : *data->array())
            if (auto session = Json::decodeValue<SuperchargerSession>(item))
                sessions.push_back(*session);
    co_return ApiReply::json(sessions);
}

// Commands ------------------------------------------------------------------------------

ApiReply RelayAccount::sendCommand(const ApiRequest& request)
{
    if (auto refused = needsCar())
        return *refused;
    auto sent = body<CommandBody>(request);
    if (!sent)
        return badRequest(sent.error().message);
    std::optional<QString> refusal;
    if (m_paired && !*m_paired)
        refusal = QStringLiteral("The car hasn't approved Nimbo's key yet.");
    else if (m_signedOnly)
        refusal = QStringLiteral("This car takes only signed commands, which this Nimbo service cannot send yet.");
    return m_book.send(*sent, m_vin, refusal, m_clock());
}

QCoro::Task<void> RelayAccount::deliverCommand(QPointer<RelayAccount> self, QString id)
{
    CommandBook::Entry* entry = self->m_book.find(id);
    if (!entry)
        co_return;
    const QString command = entry->record.command;
    const QString title = entry->record.title();
    const QString reason = entry->record.reason;
    const QString path = QStringLiteral("/api/1/vehicles/%1/command/%2")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(entry->vin)),
                                 QString::fromLatin1(QUrl::toPercentEncoding(command)));
    // Parameters the car would refuse cost a billed call for nothing.
    if (auto why = CommandTable::check(command, entry->params)) {
        const Date now = self->m_clock();
        self->addEvent(now, QStringLiteral("command"), QStringLiteral("Failed: %1").arg(title), *why);
        self->m_book.finish(*entry, false, now);
        co_return;
    }
    ++self->m_delivering;
    auto sent = co_await self->m_api.call("POST", path, {}, entry->params, FleetApi::Kind::command);
    if (!self)
        co_return;
    --self->m_delivering;
    entry = self->m_book.find(id);
    if (!entry)
        co_return;
    QString detail = reason;
    bool ok = false;
    if (!sent) {
        detail = QString::fromUtf8(sent.error().reply.body).left(300);
        if (auto error = Json::decode<ErrorBody>(sent.error().reply.body); error && error->error)
            detail = sent.error().status == 408
                ? QStringLiteral("The car did not answer; it may be asleep.")
                : QStringLiteral("The car maker refused it (%1).").arg(sent.error().status);
    } else if (const JSONTree* r = response(*sent)) {
        ok = (*r)["result"] && (*r)["result"]->boolean().value_or(false);
        if (!ok)
            detail = (*r)["reason"] ? (*r)["reason"]->qstring().value_or(QString()).left(200) : QString();
    }
    const Date now = self->m_clock();
    self->addEvent(now, QStringLiteral("command"),
        (ok ? QStringLiteral("Sent: %1") : QStringLiteral("Failed: %1")).arg(title), detail);
    self->m_book.finish(*entry, ok, now);
    self->m_nextPoll = std::min(self->m_nextPoll, now + 5.0);
}

// Settings and money --------------------------------------------------------------------

std::optional<Coord> RelayAccount::home() const
{
    if (auto stored = m_store->get(QStringLiteral("home")))
        if (auto coord = Json::decodeValue<Coord>(*stored))
            return *coord;
    return std::nullopt;
}

ApiReply RelayAccount::setHome(const ApiRequest& request)
{
    auto home = body<HomeBody>(request);
    if (!home)
        return badRequest(home.error().message);
    if (std::abs(home->home.lat) > 90 || std::abs(home->home.lon) > 180)
        return badRequest(QStringLiteral("The home location is not on the earth."));
    if (auto saved = m_store->put(QStringLiteral("home"), Json::encodeValue(home->home)); !saved)
        return ApiReply::error(500, "storage", saved.error().message);
    return ApiReply::json(OK { true });
}

ApiReply RelayAccount::setBilling(const ApiRequest& request)
{
    auto billing = body<BillingBody>(request);
    if (!billing)
        return badRequest(billing.error().message);
    if (billing->limitUsd < 0 || billing->limitUsd > 100000)
        return badRequest(QStringLiteral("\"limitUsd\" must be from 0 to 100000."));
    if (auto saved = m_store->put(QStringLiteral("billing"), Json::encodeValue(*billing)); !saved)
        return ApiReply::error(500, "storage", saved.error().message);
    return ApiReply::json(OK { true });
}

ApiReply RelayAccount::preflight() const
{
    BillingBody billing { false, m_settings.prices.monthlyCreditUsd };
    if (auto stored = m_store->get(QStringLiteral("billing")))
        if (auto decoded = Json::decodeValue<BillingBody>(*stored))
            billing = *decoded;
    PreflightResult result;
    // Streaming telemetry is billed apart from polling; about three and a half dollars a month.
    result.projectedMonthUsd = std::round((spend().projectedUsd + 3.5) * 100) / 100;
    if (!billing.paymentMethodAdded)
        result.blockers.push_back({ QStringLiteral("no_payment_method"),
            QStringLiteral("The car maker bills past the monthly credit: add a payment method at the car maker's "
                           "developer site first.") });
    if (result.projectedMonthUsd > billing.limitUsd)
        result.blockers.push_back({ QStringLiteral("over_limit"),
            QStringLiteral("Telemetry would bring this month to about $%1, above the $%2 limit.")
                .arg(result.projectedMonthUsd, 0, 'f', 2)
                .arg(billing.limitUsd, 0, 'f', 2) });
    result.ok = result.blockers.empty();
    result.headroomUsd = std::round((billing.limitUsd - result.projectedMonthUsd) * 100) / 100;
    return ApiReply::json(result);
}

SpendView RelayAccount::spend() const
{
    const Date now = m_clock();
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms(now)), Qt::UTC);
    const std::map<QString, double> calls = m_store->calls(at.toString(QStringLiteral("yyyy-MM")));
    auto count = [&](const char* kind) {
        auto it = calls.find(QLatin1String(kind));
        return it == calls.end() ? 0.0 : it->second;
    };
    auto usd = [](double v) { return std::round(v * 100) / 100; };
    const auto& p = m_settings.prices;
    SpendView s;
    const double reads = usd(count("data") * p.dataUsd);
    const double wakes = usd(count("wake") * p.wakeUsd);
    const double sent = usd(count("command") * p.commandUsd);
    s.usd = usd(reads + wakes + sent);
    s.creditUsedFraction = p.monthlyCreditUsd > 0 ? usd(s.usd / p.monthlyCreditUsd) : 0;
    s.alertLevel = 0.8;
    s.byKind = { { QStringLiteral("vehicle_data"), { count("data"), reads } },
        { QStringLiteral("wakes"), { count("wake"), wakes } },
        { QStringLiteral("commands"), { count("command"), sent } } };
    const double dayFraction = at.date().day() - 1 + at.time().msecsSinceStartOfDay() / 86400000.0;
    s.projectedUsd = usd(s.usd / std::max(1.0, dayFraction) * at.date().daysInMonth());
    const QString today = at.toString(QStringLiteral("yyyy-MM-dd"));
    s.wakesToday = Json::Integer { static_cast<std::int64_t>(
        m_store->calls(QStringLiteral("day:") + today)[QStringLiteral("wake")]) };
    s.wakesThisMonth = Json::Integer { static_cast<std::int64_t>(count("wake")) };
    s.wakeCaps = WakeCaps { Json::Integer { 15 }, Json::Integer { 300 } };
    return s;
}

// Questions -----------------------------------------------------------------------------

ApiReply RelayAccount::ask(const ApiRequest& request)
{
    auto q = body<QuestionBody>(request);
    if (!q)
        return badRequest(q.error().message);
    const QString question = q->question.trimmed().toLower();
    if (question.isEmpty())
        return badRequest(QStringLiteral("Ask a question."));
    AskResult result;
    const QString name = m_live.name.value_or(QStringLiteral("The car"));
    const bool known = m_live.soc.has_value();
    if (known && (question.contains(u"battery") || question.contains(u"range") || question.contains(u"charge level"))) {
        result.answer = QStringLiteral("%1 is at %2% with about %3 mi of range.")
                            .arg(name)
                            .arg(std::round(*m_live.soc))
                            .arg(std::round(m_live.rangeMi.value_or(0)));
        result.citations = { QStringLiteral("vehicle_data") };
    } else if (m_live.location && (question.contains(u"where") || question.contains(u"location"))) {
        result.answer = m_live.atHome.value_or(false) ? QStringLiteral("%1 is at home.").arg(name)
                                                      : QStringLiteral("%1 is at %2, %3.")
                                                            .arg(name)
                                                            .arg(m_live.location->lat, 0, 'f', 5)
                                                            .arg(m_live.location->lon, 0, 'f', 5);
        result.citations = { QStringLiteral("vehicle_data") };
    } else if ((question.contains(u"cost") || question.contains(u"spend") || question.contains(u"distance")
                   || question.contains(u"miles") || question.contains(u"drove"))
        && question.contains(u"month")) {
        const QDate today = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms(m_clock())), Qt::UTC).date();
        const double from = QDateTime(QDate(today.year(), today.month(), 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        double usd = 0, kwh = 0, miles = 0;
        for (const JSONTree& t : m_store->records(QStringLiteral("charge"), m_vin, from, 1e15).valueOr({}))
            if (auto c = Json::decodeValue<Charge>(t)) {
                usd += c->usd.value_or(0);
                kwh += c->battery_kwh;
            }
        for (const JSONTree& t : m_store->records(QStringLiteral("drive"), m_vin, from, 1e15).valueOr({}))
            if (auto d = Json::decodeValue<Drive>(t))
                miles += d->miles;
        result.answer = QStringLiteral("This month %1 drove %2 mi and charged %3 kWh for about $%4.")
                            .arg(name)
                            .arg(miles, 0, 'f', 1)
                            .arg(kwh, 0, 'f', 1)
                            .arg(usd, 0, 'f', 2);
        result.citations = { QStringLiteral("drives"), QStringLiteral("charges") };
    } else {
        result.answer
            = QStringLiteral("I can answer questions about the battery, the range, where the car is, and this "
                             "month's charging cost and distance.");
        result.refused = true;
    }
    return ApiReply::json(result);
}

// History lists -------------------------------------------------------------------------

ApiReply RelayAccount::history(const ApiRequest& request, const QString& kind) const
{
    const auto from = millisParam(request.query, QStringLiteral("from"));
    const auto to = millisParam(request.query, QStringLiteral("to"));
    if (!from || !to)
        return badRequest(QStringLiteral("\"from\" and \"to\" must be whole milliseconds since 1970."));
    if (m_vin.isEmpty())
        return ApiReply::json(JSONTree(JSONTree::Array {}));
    auto rows = m_store->records(kind, m_vin, *from, *to);
    if (!rows)
        return ApiReply::error(500, "storage", rows.error().message);
    return ApiReply::json(JSONTree(JSONTree::Array(rows->begin(), rows->end())));
}

ApiReply RelayAccount::readings(const ApiRequest& request) const
{
    if (auto refused = needsCar())
        return *refused;
    const auto since = millisParam(request.query, QStringLiteral("since"));
    if (!since)
        return badRequest(QStringLiteral("\"since\" must be whole milliseconds since 1970."));
    std::vector<BufferedReading> out;
    for (const JSONTree& t : m_store->records(QStringLiteral("read"), m_vin, *since + 1, 1e15, keptReads).valueOr({}))
        if (auto read = Json::decodeValue<VehicleRead>(t); read && read->data && read->fetchedAt)
            out.push_back({ *read->fetchedAt, *read->data });
    return ApiReply::json(out);
}
