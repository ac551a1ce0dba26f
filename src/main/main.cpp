#include "lib/run.hpp"
#include "linux_display/linux_display.hpp"

int main() {
  quobe::linux_display::apply_launch_env();
  quobe::run();
}
