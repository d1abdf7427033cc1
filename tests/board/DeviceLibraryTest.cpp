// Where the station looks for a device library named without a folder: its own
// library folder beside the program first, else the dynamic loader's search.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cctype>
#include <string>

#include "board/DeviceLibrary.h"

namespace {

struct LocationCase {
  const char* what;
  std::string name;
  bool fromProgramDir;   // false: the program's folder is not known
  std::string expected;  // "LIB/" stands for the library folder's path
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.what; }

class DeviceLibraryLocationTest : public ::testing::TestWithParam<LocationCase> {};

// A tree like an installed one: PREFIX/bin for the program, PREFIX/lib/station
// holding libplinto-sim.so and a folder that merely bears a library's name.
TEST_P(DeviceLibraryLocationTest, PrefersTheStationsOwnFolderForBareNames) {
  const LocationCase& c = GetParam();
  QTemporaryDir prefix;
  ASSERT_TRUE(prefix.isValid());
  const QDir root(prefix.path());
  ASSERT_TRUE(root.mkpath(QStringLiteral("bin")));
  ASSERT_TRUE(root.mkpath(QStringLiteral("lib/station/libplinto-dir.so")));
  QFile library(root.filePath(QStringLiteral("lib/station/libplinto-sim.so")));
  ASSERT_TRUE(library.open(QIODevice::WriteOnly));
  library.close();

  const std::string programDir = c.fromProgramDir ? root.filePath("bin").toStdString() : "";
  std::string expected = c.expected;
  if (expected.rfind("LIB/", 0) == 0)
    expected = root.filePath(QStringLiteral("lib/station/")).toStdString() + expected.substr(4);
  EXPECT_EQ(DeviceLibraryLocation(c.name, programDir, "../lib/station"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceLibraryLocationTest,
    ::testing::Values(LocationCase{"bare name in the station folder", "libplinto-sim.so", true,
                                   "LIB/libplinto-sim.so"},
                      LocationCase{"bare name not there: the loader's search", "libplinto.so", true,
                                   "libplinto.so"},
                      LocationCase{"a folder of that name is no library", "libplinto-dir.so", true,
                                   "libplinto-dir.so"},
                      LocationCase{"a path is taken as given", "./libplinto-sim.so", true,
                                   "./libplinto-sim.so"},
                      LocationCase{"an absolute path is taken as given", "/opt/x/libplinto-sim.so",
                                   true, "/opt/x/libplinto-sim.so"},
                      LocationCase{"the program's folder unknown", "libplinto-sim.so", false,
                                   "libplinto-sim.so"}),
    [](const ::testing::TestParamInfo<LocationCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
