// One main for the station's test programs. Each program runs under the least
// application object that its layer needs: QCoreApplication by default,
// QGuiApplication for painting (TARVEL_TEST_GUI), QApplication for widgets
// (TARVEL_TEST_WIDGETS). Painting and widgets use Qt's offscreen platform, so
// no display is needed.
#include <gtest/gtest.h>

#if defined(TARVEL_TEST_WIDGETS)
#include <QApplication>
using TestApplication = QApplication;
#elif defined(TARVEL_TEST_GUI)
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  TestApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
