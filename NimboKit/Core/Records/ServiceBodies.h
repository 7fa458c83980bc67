#pragma once

// The small request and response bodies of the service API that wrap no record of their
// own. The service client writes the requests and reads the responses; the reference
// server does the opposite with the same declarations, so the two cannot drift apart.

#include "Foundation/Coord.h"
#include "Foundation/JSONCodec.h"
#include "Records/CommandRecord.h"

// POST /commands
struct CommandBody {
    QString command;
    JSONTree params; // object of name to scalar value
    QString reason;
    QString idempotencyKey;
};

// POST /oauth/start
struct StartBody {
    bool local = false;
};

// POST /settings
struct HomeBody {
    Coord home;
};

// POST /billing
struct BillingBody {
    bool paymentMethodAdded = false;
    double limitUsd = 0;
};

// POST /vehicles/select
struct SelectBody {
    QString vin;
};

// POST /ask
struct QuestionBody {
    QString question;
};

// Answer of POST /commands/<id>/undo
struct UndoResult {
    CommandRecord record;
};

// Answer of POST /pairing
struct Paired {
    bool paired = false;
};

// Answer of POST /settings, /billing, /wake and /vehicles/select
struct OK {
    bool ok = false;
};

// Answer of POST /oauth/start
struct URLBody {
    QString url;
};

// The body of most failed requests.
struct ErrorBody {
    std::optional<QString> error;
    std::optional<QString> message; // the server's sentence, when it gives one
};

template<> struct Json::Fields<CommandBody> {
    static constexpr auto list
        = std::tuple { field("command", &CommandBody::command), field("params", &CommandBody::params),
              field("reason", &CommandBody::reason), field("idempotencyKey", &CommandBody::idempotencyKey) };
};
template<> struct Json::Fields<StartBody> {
    static constexpr auto list = std::tuple { field("local", &StartBody::local) };
};
template<> struct Json::Fields<HomeBody> {
    static constexpr auto list = std::tuple { field("home", &HomeBody::home) };
};
template<> struct Json::Fields<BillingBody> {
    static constexpr auto list = std::tuple { field("paymentMethodAdded", &BillingBody::paymentMethodAdded),
        field("limitUsd", &BillingBody::limitUsd) };
};
template<> struct Json::Fields<SelectBody> {
    static constexpr auto list = std::tuple { field("vin", &SelectBody::vin) };
};
template<> struct Json::Fields<QuestionBody> {
    static constexpr auto list = std::tuple { field("question", &QuestionBody::question) };
};
template<> struct Json::Fields<UndoResult> {
    static constexpr auto list = std::tuple { field("record", &UndoResult::record) };
};
template<> struct Json::Fields<Paired> {
    static constexpr auto list = std::tuple { field("paired", &Paired::paired) };
};
template<> struct Json::Fields<OK> {
    static constexpr auto list = std::tuple { field("ok", &OK::ok) };
};
template<> struct Json::Fields<URLBody> {
    static constexpr auto list = std::tuple { field("url", &URLBody::url) };
};
template<> struct Json::Fields<ErrorBody> {
    static constexpr auto list
        = std::tuple { field("error", &ErrorBody::error), field("message", &ErrorBody::message) };
};

NIMBO_JSON_EXTERN(CommandBody);
NIMBO_JSON_EXTERN(StartBody);
NIMBO_JSON_EXTERN(HomeBody);
NIMBO_JSON_EXTERN(BillingBody);
NIMBO_JSON_EXTERN(SelectBody);
NIMBO_JSON_EXTERN(QuestionBody);
NIMBO_JSON_EXTERN(UndoResult);
NIMBO_JSON_EXTERN(Paired);
NIMBO_JSON_EXTERN(OK);
NIMBO_JSON_EXTERN(URLBody);
NIMBO_JSON_EXTERN(ErrorBody);
