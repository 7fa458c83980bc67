#include "SimulatedAccount.h"

#include "AccountSupport.h"
#include "Records/AccountRecords.h"
#include "Records/ConnectionStatus.h"
#include "Records/VehicleChoice.h"

#include <QUuid>

#include <random>

using namespace SimAccount;

namespace {
struct AdminAccount {
    std::optional<bool> signedIn;
    std::optional<bool> loginRequired;
    std::optional<bool> paired;
    std::optional<bool> vehicleSelected;
};
struct AdminCar {
    std::optional<QString> vin;
    std::optional<CarState> state;
    std::optional<bool> locked;
};
struct AdminPropose {
    QString command;
    std::optional<QString> reason;
    std::optional<JSONTree> params;
};
} // namespace

template<> struct Json::Fields<AdminAccount> {
    static constexpr auto list
        = std::tuple { field("signedIn", &AdminAccount::signedIn), field("loginRequired", &AdminAccount::loginRequired),
              field("paired", &AdminAccount::paired), field("vehicleSelected", &AdminAccount::vehicleSelected) };
};
template<> struct Json::Fields<AdminCar> {
    static constexpr auto list = std::tuple { field("vin", &AdminCar::vin), field("state", &AdminCar::state),
        field("locked", &AdminCar::locked) };
};
template<> struct Json::Fields<AdminPropose> {
    static constexpr auto list = std::tuple { field("command", &AdminPropose::command),
        field("reason", &AdminPropose::reason), field("params", &AdminPropose::params) };
};

SimulatedAccount::SimulatedAccount(std::uint64_t seed, int vehicles, AccountStage stage, Date start)
    : m_seed(seed)
    , m_now { std::floor(start.secondsSinceReference) }
    , m_book(
          { [this](const char* prefix) { return QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(m_nextId++); },
              [this](const CommandRecord& record) { pushCommand(record); }, [this] { pushState(); } })
    , m_plans([this](const Plan& plan) {
        push("plan", "plan", Json::encodeValue(plan));
        if (plan.state == u"approved")
            pushState();
    })
{
    for (int i = 0; i < vehicles; ++i) {
        m_cars.emplace_back(seed, i, m_now);
        m_records.emplace_back();
        CarRecords& records = m_records.back();
        const SimulatedCar& car = m_cars.back();
        records.live = liveState(car, m_now);
        records.lastPoll = m_now;
        records.lastBuffered = m_now;
        records.lastReach = car.reach();
        records.lastRead = VehicleRead { car.reach(), ms(m_now), ms(m_now), car.vehicleData() };
        synthesizeHistory(static_cast<std::size_t>(i), seed);
    }
    m_signedIn = stage != AccountStage::fresh;
    m_paired = stage == AccountStage::ready;
    if (stage == AccountStage::ready)
        m_selected = 0;

    std::mt19937_64 rng(seed ^ 0x5bd1e995u);
    m_reads = static_cast<double>(200 + rng() % 600);
    m_wakes = static_cast<double>(10 + rng() % 30);
    m_sentCommands = static_cast<double>(5 + rng() % 25);
    checkAlerts();
    m_frames.clear();
}

SimulatedCar* SimulatedAccount::selectedCar()
{
    return m_selected ? &m_cars[*m_selected] : nullptr;
}

// Time --------------------------------------------------------------------------------

void SimulatedAccount::advanceTo(Date now)
{
    while (m_now + 1 <= now) {
        const double dayBefore = std::floor(m_now.unixSeconds() / 86400);
        m_now = m_now + 1;
        if (std::floor(m_now.unixSeconds() / 86400) != dayBefore)
            m_wakesToday = 0;
        step(m_now);
    }
}

void SimulatedAccount::step(Date t)
{
    for (std::size_t i = 0; i < m_cars.size(); ++i) {
        SimulatedCar& car = m_cars[i];
        CarRecords& records = m_records[i];
        car.advanceTo(t);
        recordHistory(i);
        const bool online = car.reach() == CarState::online;
        if (car.reach() != records.lastReach || (online && t - records.lastPoll >= pollSeconds))
            poll(i, t);
        if (online && t - records.lastBuffered >= bufferSeconds) {
            records.lastBuffered = t;
            const VehicleRead read = readNow(i);
            records.readings.push_back({ ms(t), *read.data });
            if (records.readings.size() > bufferCapacity)
                records.readings.pop_front();
        }
    }
    runCommands(t);
    checkAlerts();
}

void SimulatedAccount::poll(std::size_t index, Date t)
{
    CarRecords& records = m_records[index];
    records.live = liveState(m_cars[index], t);
    records.lastPoll = t;
    records.lastReach = m_cars[index].reach();
    if (m_selected == index)
        pushState();
}

LiveState SimulatedAccount::liveState(const SimulatedCar& car, Date at) const
{
    LiveState s(car.vin(), car.reach() == CarState::online, ms(at));
    s.soc = round1(car.soc());
    s.rangeMi = round1(car.rangeMi());
    s.chargeLimit = car.chargeLimit();
    s.chargeState = car.chargingState();
    s.chargeAmps = car.chargeAmps();
    s.chargePowerKw = car.chargerPowerKw();
    s.locked = car.locked();
    s.windowsOpen = car.windowsOpen();
    s.insideTempC = round1(car.insideC());
    s.outsideTempC = round1(car.outsideC());
    s.preconditioning = car.climateOn() && !car.driving();
    s.sentry = car.sentry() ? QStringLiteral("on") : QStringLiteral("off");
    s.atHome = car.atHome();
    s.gear = car.gear();
    s.speedMph = std::round(car.speedMph());
    s.odometerMi = round1(car.odometerMi());
    s.location = car.location();
    s.name = car.name();
    return s;
}

VehicleRead SimulatedAccount::readNow(std::size_t index)
{
    m_reads += 1;
    VehicleRead read { CarState::online, ms(m_now), ms(m_now), m_cars[index].vehicleData() };
    m_records[index].lastRead = read;
    if (m_selected == index)
        push("vehicle", "read", Json::encodeValue(read));
    return read;
}

// The snapshot --------------------------------------------------------------------------

Mood SimulatedAccount::mood() const
{
    if (!m_selected)
        return Mood::asleep;
    const SimulatedCar& car = m_cars[*m_selected];
    if (car.driving())
        return Mood::driving;
    for (const auto& [key, alert] : m_alerts)
        if (alert.urgent.value_or(false))
            return Mood::alert;
    if (car.charging())
        return Mood::charging;
    return car.reach() == CarState::online ? Mood::parked : Mood::asleep;
}

PrimaryAction SimulatedAccount::primaryAction() const
{
    if (const CommandRecord* waiting = m_book.awaitingConfirm())
        return { QStringLiteral("confirm"), waiting->command, waiting->title() };
    for (const auto& [key, alert] : m_alerts)
        if (alert.urgent.value_or(false) && alert.action && alert.action->command)
            return { QStringLiteral("alert"), alert.action->command, alert.action->label };
    return PrimaryAction::none();
}

Snapshot SimulatedAccount::snapshot() const
{
    Snapshot s;
    s.state = m_selected ? m_records[*m_selected].live : LiveState(QString(), false, ms(m_now));
    s.mood = mood();
    s.action = primaryAction();
    s.spend = spend();
    s.pending = m_book.pending(m_selected ? m_cars[*m_selected].vin() : QString());
    return s;
}

// Frames ------------------------------------------------------------------------------

void SimulatedAccount::push(const char* type, const char* key, JSONTree payload)
{
    JSONTree frame = JSONTree::object({ { "type", type }, { key, std::move(payload) } });
    if (auto bytes = frame.encode())
        m_frames.push_back(std::move(bytes).value());
}

void SimulatedAccount::pushState()
{
    push("state", "snapshot", Json::encodeValue(snapshot()));
}

void SimulatedAccount::pushCommand(const CommandRecord& record)
{
    push("command", "record", Json::encodeValue(record));
}

std::vector<QByteArray> SimulatedAccount::finishedCommandFrames() const
{
    std::vector<QByteArray> frames;
    const QString vin = m_selected ? m_cars[*m_selected].vin() : QString();
    for (const CommandRecord& record : m_book.finished(vin, ms(m_now - 86400.0)))
        if (auto bytes = JSONTree::object({ { "type", "command" }, { "record", Json::encodeValue(record) } }).encode())
            frames.push_back(std::move(bytes).value());
    return frames;
}

QByteArray SimulatedAccount::stateFrame() const
{
    return JSONTree::object({ { "type", "state" }, { "snapshot", Json::encodeValue(snapshot()) } })
        .encode()
        .valueOr({});
}

// Endpoints ---------------------------------------------------------------------------

std::optional<ApiReply> SimulatedAccount::needsCar() const
{
    if (!m_signedIn || m_loginRequired)
        return ApiReply::error(401, "tesla_login_required", QStringLiteral("Sign in to Tesla first."));
    if (!m_selected)
        return ApiReply::error(409, "no_vehicle", QStringLiteral("No car is selected."));
    return std::nullopt;
}

bool SimulatedAccount::completeSignIn(const QString& state)
{
    if (state.isEmpty() || !m_signInStates.remove(state))
        return false;
    m_signedIn = true;
    m_loginRequired = false;
    return true;
}

ApiReply SimulatedAccount::connection() const
{
    const ConnectionStatus status { m_signedIn, m_loginRequired, m_selected.has_value() };
    const Connection link { m_signedIn && !m_loginRequired && m_paired && m_selected.has_value(),
        m_base + QStringLiteral("/pair") };
    return SimAccount::connectionReply(status, link);
}

ApiReply SimulatedAccount::vehicle(const ApiRequest& request)
{
    if (auto refused = needsCar())
        return *refused;
    const QString mode = request.query.queryItemValue(QStringLiteral("mode"));
    if (mode != u"fresh" && mode != u"cached")
        return badRequest(QStringLiteral("\"mode\" must be fresh or cached."));
    const std::size_t index = *m_selected;
    const SimulatedCar& car = m_cars[index];
    if (mode == u"fresh") {
        if (car.reach() == CarState::online)
            return ApiReply::json(readNow(index));
        return ApiReply::json(VehicleRead { car.reach(), ms(m_now), std::nullopt, std::nullopt });
    }
    VehicleRead cached = m_records[index].lastRead.value_or(VehicleRead {});
    cached.state = car.reach();
    cached.checkedAt = ms(m_records[index].lastPoll);
    return ApiReply::json(cached);
}

ApiReply SimulatedAccount::startSignIn(const ApiRequest& request)
{
    auto start = body<StartBody>(request);
    if (!start)
        return badRequest(start.error().message);
    const QString state = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_signInStates.insert(state);
    return ApiReply::json(URLBody { m_base + QStringLiteral("/oauth/page?state=") + state });
}

ApiReply SimulatedAccount::pairing()
{
    if (!m_signedIn || m_loginRequired)
        return ApiReply::error(401, "tesla_login_required", QStringLiteral("Sign in to Tesla first."));
    // The owner needs a few moments at the car to approve the key.
    if (!m_paired && ++m_pairingPolls >= 3)
        m_paired = true;
    return ApiReply::json(Paired { m_paired });
}

ApiReply SimulatedAccount::setHome(const ApiRequest& request)
{
    auto home = body<HomeBody>(request);
    if (!home)
        return badRequest(home.error().message);
    if (std::abs(home->home.lat) > 90 || std::abs(home->home.lon) > 180)
        return badRequest(QStringLiteral("The home location is not on the earth."));
    for (SimulatedCar& car : m_cars)
        car.setHome(home->home);
    return okReply();
}

ApiReply SimulatedAccount::vehicleChoices() const
{
    if (!m_signedIn || m_loginRequired)
        return ApiReply::error(401, "tesla_login_required", QStringLiteral("Sign in to Tesla first."));
    std::vector<VehicleChoice> choices;
    for (const SimulatedCar& car : m_cars)
        choices.push_back({ car.vin(), car.name(), car.reach() });
    return ApiReply::json(choices);
}

ApiReply SimulatedAccount::selectVehicle(const ApiRequest& request)
{
    if (!m_signedIn || m_loginRequired)
        return ApiReply::error(401, "tesla_login_required", QStringLiteral("Sign in to Tesla first."));
    auto select = body<SelectBody>(request);
    if (!select)
        return badRequest(select.error().message);
    for (std::size_t i = 0; i < m_cars.size(); ++i) {
        if (m_cars[i].vin() == select->vin) {
            m_selected = i;
            m_records[i].live = liveState(m_cars[i], m_now);
            pushState();
            return okReply();
        }
    }
    return ApiReply::error(404, "unknown_vehicle", QStringLiteral("No car on this account has that VIN."));
}

ApiReply SimulatedAccount::wake()
{
    if (auto refused = needsCar())
        return *refused;
    SimulatedCar& car = m_cars[*m_selected];
    if (car.reach() != CarState::online) {
        car.wake();
        m_wakes += 1;
        m_wakesToday += 1;
    }
    return okReply();
}

ApiReply SimulatedAccount::handleAdmin(const ApiRequest& request)
{
    if (request.method != u"POST") {
        ApiReply reply = ApiReply::error(405, "method_not_allowed", QStringLiteral("Use POST."));
        reply.allow = "POST";
        return reply;
    }
    if (request.path == u"/admin/account") {
        auto flags = body<AdminAccount>(request);
        if (!flags)
            return badRequest(flags.error().message);
        m_signedIn = flags->signedIn.value_or(m_signedIn);
        m_loginRequired = flags->loginRequired.value_or(m_loginRequired);
        m_paired = flags->paired.value_or(m_paired);
        if (flags->vehicleSelected)
            m_selected = *flags->vehicleSelected ? std::optional<std::size_t>(m_selected.value_or(0)) : std::nullopt;
        pushState();
        return connection();
    }
    if (request.path == u"/admin/car") {
        auto change = body<AdminCar>(request);
        if (!change)
            return badRequest(change.error().message);
        std::size_t index = m_selected.value_or(m_cars.size());
        if (change->vin) {
            index = m_cars.size();
            for (std::size_t i = 0; i < m_cars.size(); ++i)
                if (m_cars[i].vin() == *change->vin)
                    index = i;
        }
        if (index >= m_cars.size())
            return ApiReply::error(404, "unknown_vehicle", QStringLiteral("No such car."));
        SimulatedCar& car = m_cars[index];
        if (change->state)
            car.forceReach(*change->state);
        if (change->locked)
            car.setLocked(*change->locked);
        recordHistory(index);
        poll(index, m_now);
        return okReply();
    }
    if (request.path == u"/admin/propose") {
        auto proposal = body<AdminPropose>(request);
        if (!proposal)
            return badRequest(proposal.error().message);
        auto record = propose(proposal->command, proposal->reason.value_or(QStringLiteral("Proposed by the server.")),
            proposal->params.value_or(JSONTree()));
        if (!record)
            return badRequest(record.error().message);
        return ApiReply::json(*record);
    }
    return ApiReply::error(404, "not_found", QStringLiteral("Nothing lives at %1.").arg(request.path));
}
