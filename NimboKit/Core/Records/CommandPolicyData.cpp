#include "CommandPolicyData.h"

namespace CommandPolicyData {

const QHash<QString, UndoStrategy>& automatable()
{
    static const QHash<QString, UndoStrategy> table {
        { QStringLiteral("auto_conditioning_start"), UndoStrategy::command(QStringLiteral("auto_conditioning_stop")) },
        { QStringLiteral("auto_conditioning_stop"), UndoStrategy::command(QStringLiteral("auto_conditioning_start")) },
        { QStringLiteral("set_temps"), UndoStrategy::restorePrevious() },
        { QStringLiteral("charge_start"), UndoStrategy::command(QStringLiteral("charge_stop")) },
        { QStringLiteral("charge_stop"), UndoStrategy::command(QStringLiteral("charge_start")) },
        { QStringLiteral("set_charge_limit"), UndoStrategy::restorePrevious() },
        { QStringLiteral("set_charging_amps"), UndoStrategy::restorePrevious() },
        { QStringLiteral("add_charge_schedule"), UndoStrategy::command(QStringLiteral("remove_charge_schedule")) },
        { QStringLiteral("remove_charge_schedule"), UndoStrategy::readdPrevious() },
        { QStringLiteral("add_precondition_schedule"),
            UndoStrategy::command(QStringLiteral("remove_precondition_schedule")) },
        { QStringLiteral("remove_precondition_schedule"), UndoStrategy::readdPrevious() },
        // The inverse, door_unlock, is blocked: a lock can only be cancelled before it goes out.
        { QStringLiteral("door_lock"), UndoStrategy::cancelBeforeSend() },
        { QStringLiteral("set_sentry_mode"), UndoStrategy::restorePrevious() },
    };
    return table;
}

const QSet<QString>& manualOnly()
{
    static const QSet<QString> table {
        QStringLiteral("flash_lights"),
        QStringLiteral("honk_horn"),
        QStringLiteral("remote_seat_heater_request"),
        QStringLiteral("remote_steering_wheel_heater_request"),
        QStringLiteral("wake_up"),
    };
    return table;
}

const QSet<QString>& blocked()
{
    static const QSet<QString> table {
        QStringLiteral("door_unlock"),
        QStringLiteral("actuate_trunk"),
        QStringLiteral("charge_port_door_open"),
        QStringLiteral("window_control"),
        QStringLiteral("sun_roof_control"),
        QStringLiteral("remote_start_drive"),
        QStringLiteral("trigger_homelink"),
        QStringLiteral("open_tonneau"),
        QStringLiteral("guest_mode"),
        QStringLiteral("set_valet_mode"),
        QStringLiteral("reset_valet_pin"),
        QStringLiteral("set_pin_to_drive"),
        QStringLiteral("reset_pin_to_drive_pin"),
        QStringLiteral("clear_pin_to_drive_admin"),
        QStringLiteral("speed_limit_deactivate"),
        QStringLiteral("speed_limit_clear_pin"),
        QStringLiteral("speed_limit_clear_pin_admin"),
        QStringLiteral("parental_controls_deactivate"),
        QStringLiteral("parental_controls_clear_pin_admin"),
        QStringLiteral("erase_user_data"),
        QStringLiteral("set_vehicle_name"),
        QStringLiteral("schedule_software_update"),
        QStringLiteral("cancel_software_update"),
        QStringLiteral("remote_boombox"),
    };
    return table;
}

} // namespace CommandPolicyData
