#pragma once

#include "Records/JSONValue.h"

#include <QString>

#include <map>
#include <optional>
#include <span>

class JSONTree;
struct Units;

// What each command the owner can send is: its title, its group on the Commands place,
// and the one parameter it takes, with the unit and bounds the car accepts. The safety
// policy beside it says which commands may be sent and how; a new command is a row here,
// its place in the policy, and its behaviour in the simulated car.
struct CommandParameter {
    enum class Kind { number, boolean };
    Kind kind = Kind::number;
    // The keys the value is sent under (the cabin's temperature goes to both seats).
    std::span<const char* const> keys;
    const char16_t* label; // the field's name: "Charge limit"
    const char16_t* unit; // in sentences: "percent", "A", "°C"
    const char16_t* suffix; // after the field's value: " %"
    double minimum = 0;
    double maximum = 0;
    double step = 1;
    double initial = 0;
    bool celsius = false; // a temperature, shown in the owner's unit
};

// A number parameter as the owner's field shows it: a temperature in °F has bounds of
// whole degrees that lie within the car's.
struct ShownParameter {
    double minimum = 0;
    double maximum = 0;
    double step = 1;
    double initial = 0;
    int decimals = 0;
    QString suffix;
};

struct CommandRow {
    const char* command;
    const char16_t* title; // what the owner reads: "Set charge limit"
    const char16_t* group; // its section on the Commands place; nullptr: not offered there
    std::optional<CommandParameter> parameter;
};

namespace CommandTable {
// Every row, in the Commands place's order.
std::span<const CommandRow> all();
const CommandRow* find(const QString& command);

// Why the parameters cannot be sent with the command, in a sentence ("The charge limit
// must be from 50 to 100 percent."); nullopt when they can, or the command takes none.
std::optional<QString> check(const QString& command, const std::map<QString, JSONValue>& params);
std::optional<QString> check(const QString& command, const JSONTree& params);

// The parameters that send value with the command.
std::map<QString, JSONValue> params(const CommandParameter& parameter, JSONValue value);

// The field of a number parameter in the owner's units, and what the car is sent for a
// value of that field: in the car's unit, on the parameter's step, within its bounds.
ShownParameter shown(const CommandParameter& parameter, const Units& units);
double sent(const CommandParameter& parameter, const Units& units, double shownValue);
// What the field shows for a value the car was sent.
double shownValue(const CommandParameter& parameter, const Units& units, double sentValue);

// One line per command with a parameter, for help texts:
// "set_charge_limit --param percent=50..100 (percent)".
QStringList parameterHelp();
} // namespace CommandTable
