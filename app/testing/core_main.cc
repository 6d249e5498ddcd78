// Test entry for libraries that need only QtCore: one application object
// for the whole run, so timers, QProcess and signals work in every test.

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
