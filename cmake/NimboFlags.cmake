# The one place for compile flags: every target of the project links nimbo_flags.
add_library(nimbo_flags INTERFACE)
target_compile_features(nimbo_flags INTERFACE cxx_std_20)
target_compile_definitions(nimbo_flags INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_USE_QSTRINGBUILDER)
target_compile_options(nimbo_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wimplicit-fallthrough -Wno-missing-field-initializers)
# Line tables are all the debug information the optimised build is used with (backtraces,
# profiles); full debug information made every compile about 40 % slower.
# Test code (targets with NIMBO_TEST_CODE set) is compiled for compile time: -Og, and no
# debug information, since a test reports its own file and line and the sanitizer build
# keeps line tables for its reports. The code under test keeps the flags above. The tests
# share a precompiled header, which clang must make without the headers' times, or one
# restored from the compiler cache into a fresh clone would be refused.
set(nimbo_test_code $<BOOL:$<TARGET_PROPERTY:NIMBO_TEST_CODE>>)
target_compile_options(nimbo_flags INTERFACE
  "$<$<AND:$<CONFIG:RelWithDebInfo>,$<NOT:${nimbo_test_code}>>:-g1>"
  "$<$<AND:$<CONFIG:RelWithDebInfo>,${nimbo_test_code}>:-Og;-g0>"
  "$<$<AND:$<CXX_COMPILER_ID:Clang>,${nimbo_test_code}>:SHELL:-Xclang -fno-pch-timestamp>")
# A program takes from the kit's libraries only the functions it reaches. Batches made
# every object large, so a program that used one function of a batch carried the whole
# batch (nimbo-widget grew from 0.4 to 1.1 MB of code).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_compile_options(nimbo_flags INTERFACE
    "$<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-ffunction-sections;-fdata-sections>")
  target_link_options(nimbo_flags INTERFACE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Wl,--gc-sections>)
endif()
# Where lld is installed (setup.sh --with-test-tools installs it), it links the seventy-odd
# programs and tests about three times faster than the default linker (a test: 0.8 s, not 2.5).
find_program(NIMBO_LLD ld.lld)
if(NIMBO_LLD AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_link_options(nimbo_flags INTERFACE -fuse-ld=lld)
endif()
# In a batch, a coroutine of one file whose frame holds a type of that file's anonymous
# namespace looks to GCC like a header's type used from another file, and it warns.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(nimbo_flags INTERFACE -Wno-subobject-linkage)
endif()
if(NIMBO_WERROR)
  target_compile_options(nimbo_flags INTERFACE -Werror)
endif()

# One instrumented build serves the test suite and the fuzz targets: any report stops the
# program, so a test or a fuzz run cannot pass over undefined behaviour.
if(NIMBO_SANITIZE)
  set(NIMBO_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)
  target_compile_options(nimbo_flags INTERFACE ${NIMBO_SANITIZERS} -fno-omit-frame-pointer)
  target_link_options(nimbo_flags INTERFACE ${NIMBO_SANITIZERS})
endif()
# ThreadSanitizer cannot share a build with AddressSanitizer, so it has a build of its own.
if(NIMBO_TSAN)
  target_compile_options(nimbo_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(nimbo_flags INTERFACE -fsanitize=thread)
endif()
# The Sanitize build type: unoptimised, with line tables for the reports, so that the
# instrumented build stays short. The kit and the fuzz targets, where fuzzing spends its
# time, are built with -O1 and with the coverage feedback the fuzzer needs.
set(CMAKE_CXX_FLAGS_SANITIZE "-O0 -gline-tables-only")
set(NIMBO_HOT_CODE_FLAGS $<$<CONFIG:Sanitize>:-O1>)
if(NIMBO_FUZZ)
  list(APPEND NIMBO_HOT_CODE_FLAGS -fsanitize=fuzzer-no-link)
  # Clang 14 cannot emit the indirect-call type check together with coverage in coroutine
  # functions ("Cannot represent a difference across sections"), so that one check is off.
  target_compile_options(nimbo_flags INTERFACE -fno-sanitize=function)
  target_link_options(nimbo_flags INTERFACE -fno-sanitize=function)
endif()
