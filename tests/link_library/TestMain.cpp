// The library dispatches socket events on the Qt loop of the thread that loaded it: the tests run
// on that thread with a QCoreApplication and pump it while they wait (always bounded).
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
