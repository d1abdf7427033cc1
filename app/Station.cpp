/*
 * Sets up process-wide station state: a flag that adds the simulated-bench note to captions, a
 * device table bound to the simulator, and a per-user runtime directory exported through the
 * environment.
 */
#include "app/Station.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <cerrno>
#include <cstdlib>

#include "board/StationFacts.h"
#include "sim/SimBench.h"

namespace {
bool simulatedBench = false;
}

QString StationCaptionSuffix() {
  return simulatedBench ? QStringLiteral(" (simulated bench)") : QString();
}

void SetSimulatedBench(bool simulated) { simulatedBench = simulated; }

void NameApplication() { QCoreApplication::setApplicationName(ProgramName()); }

DeviceLibraryApi SimulatorApi() {
  DeviceLibraryApi api{};
// Expands to one assignment per listed entry point, so an entry without a sim function of that
// name does not compile.
#define TARVEL_BIND_SIMULATOR(name, parameters, arguments) api.name = sim::name;
  TARVEL_DEVICE_ENTRY_POINTS(TARVEL_BIND_SIMULATOR)
#undef TARVEL_BIND_SIMULATOR
  return api;
}

void ProvideRuntimeDir() {
  if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
  QByteArray base = qgetenv("TMPDIR");
  if (base.isEmpty()) base = "/tmp";
  const QByteArray dir =
      base + "/tarvel-station-runtime-" + QByteArray::number(static_cast<qulonglong>(geteuid()));
  if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST) return;
  // lstat does not follow a symbolic link, so a link under this name fails S_ISDIR and the
  // variable stays unset.
  struct stat info {};
  if (::lstat(dir.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
    return;
  // An existing directory with mode 0755 gives 055 here and is narrowed to 0700 first.
  if ((info.st_mode & 077) != 0 && ::chmod(dir.constData(), 0700) != 0) return;
  ::setenv("XDG_RUNTIME_DIR", dir.constData(), 1);
}
