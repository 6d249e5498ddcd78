// Test entry for libraries that draw: one QApplication for the whole run.
// CTest sets QT_QPA_PLATFORM=offscreen for the tests, but not for the
// listing run that discovers them, so offscreen is also the default here:
// these tests never need a display.

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
