option(QUOBE_WERROR "Treat warnings as errors" ON)
add_library(quobe_warnings INTERFACE)
target_compile_options(quobe_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>
  -Wall -Wextra -Wpedantic -Wshadow
  -Wformat=2 -Wimplicit-fallthrough -Wcast-align
  $<$<BOOL:${QUOBE_WERROR}>:-Werror>)
