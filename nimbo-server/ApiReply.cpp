#include "ApiReply.h"

ApiReply ApiReply::error(int status, const char* code, const QString& message)
{
    JSONTree::Object body { { "error", JSONTree(code) } };
    if (!message.isEmpty())
        body.emplace_back("message", JSONTree(message));
    return { status, JSONTree(std::move(body)).encode().valueOr("{}"), "application/json", {}, {} };
}
