#include "NetworkModule.h"

#include "AppModule.h"

Result<NetworkModule*> NetworkModule::load()
{
    static const Result<NetworkModule*> module = []() -> Result<NetworkModule*> {
        const Result<QFunctionPointer> entry = AppModule::resolve(QStringLiteral("nimbo-network"), networkModuleSymbol);
        if (!entry)
            return fail(QStringLiteral("Nimbo cannot reach its server: ") + entry.error().message);
        return reinterpret_cast<NetworkModuleEntry>(*entry)();
    }();
    return module;
}
