# Applied to the unit tests and the sanitized copy of the core library they link. -O1 with line
# tables only: what the sanitizers' reports need, at less than half the compile time of -O2 -g.
add_library(quobe_sanitizers INTERFACE)
target_compile_options(quobe_sanitizers INTERFACE
  -O1 -g1 -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
  -D_GLIBCXX_ASSERTIONS)
target_link_options(quobe_sanitizers INTERFACE -fsanitize=address,undefined)
