#include "LinkFailure.h"

namespace {
template<class... F> struct Overloaded : F... {
    using F::operator()...;
};
template<class... F> Overloaded(F...) -> Overloaded<F...>;
} // namespace

QString LinkFailure::message() const
{
    return std::visit(
        Overloaded {
            [](const LinkError& e) { return e.message(); },
            [](const Cancelled&) { return QStringLiteral("The request was cancelled."); },
            [](const LoadingFailure& f) { return f.message.isEmpty() ? LinkError::network().message() : f.message; },
            [](const Error& e) { return e.message; },
        },
        reason);
}
