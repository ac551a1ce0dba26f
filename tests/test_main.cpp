/*
 * Runs the registered GoogleTest cases once the program's logging is initialised.
 */
#include <gtest/gtest.h>

#include "logging/logging.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  quobe::logging::init();
  return RUN_ALL_TESTS();
}
