#pragma once

#include "Foundation/Result.h"

#include <QFunctionPointer>
#include <QString>

// The app's own modules: parts that load when first needed rather than at every start
// (the charts; the network client). A module stays loaded once loaded.
namespace AppModule {

// The function `symbol` of the module `name` ("nimbo-charts" for libnimbo-charts.so), from
// where an install puts the modules or from the build tree; an error that says what is
// wrong and that reinstalling mends it.
Result<QFunctionPointer> resolve(const QString& name, const char* symbol);

} // namespace AppModule
