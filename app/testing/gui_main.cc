// Test entry for libraries that draw: one QApplication for the whole run.
// CTest sets QT_QPA_PLATFORM=offscreen, so no display is needed.

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
