#include "ApiReply.h"

ApiReply ApiReply::error(int status, const char* code, const QString& message)
{
    JSONTree::Object body { { "error", JSONTree(code) } };
    if (!message.isEmpty())
        body.emplace_back("message", JSONTree(message));
    return { status, JSONTree(std::move(body)).encode().valueOr("{}"), "application/json", {}, {} };
}

ApiReply ApiReply::page(int status, const QString& title, const QString& text)
{
    const QByteArray t = title.toHtmlEscaped().toUtf8();
    const QByteArray html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + t
        + "</title></head><body><h1>" + t + "</h1><p>" + text.toHtmlEscaped().toUtf8() + "</p></body></html>";
    return { status, html, "text/html; charset=utf-8", {}, {} };
}
