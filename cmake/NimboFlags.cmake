# The one place for compile flags: every target of the project links nimbo_flags.
add_library(nimbo_flags INTERFACE)
target_compile_features(nimbo_flags INTERFACE cxx_std_20)
target_compile_definitions(nimbo_flags INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_USE_QSTRINGBUILDER)
target_compile_options(nimbo_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wimplicit-fallthrough -Wno-missing-field-initializers)
if(NIMBO_WERROR)
  target_compile_options(nimbo_flags INTERFACE -Werror)
endif()
