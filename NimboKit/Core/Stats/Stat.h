#pragma once

#include "Foundation/Date.h"
#include "Foundation/EnumStrings.h"

#include <QHashFunctions>
#include <QString>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// Which feed a value came from; the raw values are also the JSON form.
enum class StatSource { vehicleData, telemetry };

template<> struct EnumStrings<StatSource> {
    static constexpr std::array table {
        std::pair { StatSource::vehicleData, std::string_view("vehicleData") },
        std::pair { StatSource::telemetry, std::string_view("telemetry") },
    };
};

// Why a statistic has no value. Each case carries one string: a field path
// ("charge_state.battery_level") for notReported and invalid, a finished sentence for
// notApplicable, a permission scope for missingScope.
struct Unavailable {
    enum class Case { notReported, invalid, notApplicable, missingScope };

    Case kind = Case::notReported;
    QString detail;

    static Unavailable notReported(QString path) { return { Case::notReported, std::move(path) }; }
    static Unavailable invalid(QString path) { return { Case::invalid, std::move(path) }; }
    static Unavailable notApplicable(QString reason) { return { Case::notApplicable, std::move(reason) }; }
    static Unavailable missingScope(QString scope) { return { Case::missingScope, std::move(scope) }; }

    // The sentence shown in place of the value.
    QString text() const;
    // The car-maker field or scope it concerns; empty for notApplicable, whose payload is a sentence.
    QString field() const;

    friend bool operator==(const Unavailable&, const Unavailable&) = default;
};

template<> struct EnumStrings<Unavailable::Case> {
    static constexpr std::array table {
        std::pair { Unavailable::Case::notReported, std::string_view("notReported") },
        std::pair { Unavailable::Case::invalid, std::string_view("invalid") },
        std::pair { Unavailable::Case::notApplicable, std::string_view("notApplicable") },
        std::pair { Unavailable::Case::missingScope, std::string_view("missingScope") },
    };
};

inline size_t qHash(const Unavailable& u, size_t seed = 0) noexcept
{
    return qHashMulti(seed, static_cast<int>(u.kind), u.detail);
}

template<> struct std::hash<Unavailable> {
    size_t operator()(const Unavailable& u) const noexcept { return qHash(u); }
};

// A statistic: its value with when it was fetched and from which feed, or the reason
// it has none. A missing value is never a zero.
template<class T> class Stat {
public:
    struct Fetched {
        T value;
        Date fetchedAt;
        StatSource source = StatSource::vehicleData;
        friend bool operator==(const Fetched&, const Fetched&) = default;
    };

    // Unset statistics read as not reported, so a record built by hand never shows a made-up value.
    Stat()
        : m_v(Unavailable {})
    {
    }
    Stat(Unavailable reason)
        : m_v(std::move(reason))
    {
    }
    Stat(T value, Date fetchedAt, StatSource source)
        : m_v(Fetched { std::move(value), fetchedAt, source })
    {
    }

    bool hasValue() const { return m_v.index() == 0; }
    // The value with its provenance, without copying; nullptr when unavailable.
    const Fetched* fetched() const { return std::get_if<Fetched>(&m_v); }

    std::optional<T> value() const { return hasValue() ? std::optional<T>(fetched()->value) : std::nullopt; }
    std::optional<Date> fetchedAt() const
    {
        return hasValue() ? std::optional<Date>(fetched()->fetchedAt) : std::nullopt;
    }
    std::optional<StatSource> source() const
    {
        return hasValue() ? std::optional<StatSource>(fetched()->source) : std::nullopt;
    }
    std::optional<Unavailable> unavailable() const
    {
        const auto* u = std::get_if<Unavailable>(&m_v);
        return u ? std::optional<Unavailable>(*u) : std::nullopt;
    }

    // The value transformed, keeping its date and source; a reason passes through untouched.
    template<class F> auto map(F&& f) const -> Stat<std::remove_cvref_t<std::invoke_result_t<F, const T&>>>
    {
        using U = std::remove_cvref_t<std::invoke_result_t<F, const T&>>;
        if (const Fetched* v = fetched())
            return Stat<U>(std::invoke(std::forward<F>(f), v->value), v->fetchedAt, v->source);
        return Stat<U>(std::get<Unavailable>(m_v));
    }

    // The fresher of the two: a value beats a reason, and on equal times the receiver wins.
    Stat newer(const Stat& other) const
    {
        const Fetched* mine = fetched();
        const Fetched* theirs = other.fetched();
        if (!mine)
            return theirs ? other : *this;
        if (!theirs)
            return *this;
        return theirs->fetchedAt > mine->fetchedAt ? other : *this;
    }

    friend bool operator==(const Stat&, const Stat&) = default;

private:
    std::variant<Fetched, Unavailable> m_v;
};
