#include "LiveMessage.h"

namespace {

template<class T> Result<LiveMessage> decodePayload(const JSONTree& frame, std::string_view key)
{
    const JSONTree* value = frame.find(key);
    const QString name = QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
    if (!value)
        return fail(QStringLiteral("key \"%1\": missing").arg(name));
    auto decoded = Json::decodeValue<T>(*value);
    if (!decoded)
        return fail(decoded.error().within(name).message());
    Result<LiveMessage> message = LiveMessage {};
    message->payload.template emplace<T>(std::move(decoded).value());
    return message;
}

} // namespace

Result<LiveMessage> LiveMessage::decode(std::string_view frame)
{
    auto tree = JSONTree::decode(frame);
    if (!tree)
        return Unexpected { tree.error() };
    const JSONTree* typeValue = tree->find("type");
    const std::string* type = typeValue ? typeValue->string() : nullptr;
    if (!type)
        return fail(QStringLiteral("key \"type\": expected a string"));
    if (*type == "state")
        return decodePayload<Snapshot>(*tree, "snapshot");
    if (*type == "command")
        return decodePayload<CommandRecord>(*tree, "record");
    if (*type == "alert")
        return decodePayload<GuardianAlert>(*tree, "alert");
    if (*type == "plan")
        return decodePayload<Plan>(*tree, "plan");
    if (*type == "vehicle")
        return decodePayload<VehicleRead>(*tree, "read");
    return fail(QStringLiteral("key \"type\": unknown %1").arg(QString::fromStdString(*type)));
}
