#include <fcntl.h>
#include <unistd.h>
#include <QApplication>
#include <QMessageBox>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/CommandLine.h"
#include "app/ConfigCommand.h"
#include "app/DashboardCommand.h"
#include "app/Headless.h"
#include "app/MainUnit.h"
#include "app/PlanSetup.h"
#include "app/RecordsCommand.h"
#include "app/RunRecording.h"
#include "app/Station.h"
#include "app/StationSettings.h"
#include "app/StopSignals.h"
#include "board/Detection.h"
#include "board/DeviceLibrary.h"
#include "board/StationFacts.h"
#include "platform/Thread.h"
#include "sim/SimBench.h"

namespace {

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "tarvel-station: %s\n", message.c_str());
  return status;
}

// A streaming thread left behind by a lock-up may still be blocked inside the
// device library; the process ends without tearing down what it may be using.
[[noreturn]] void Exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (platform::TThread::LeftBehind() > 0) _exit(status);
  std::exit(status);
}

// A standard descriptor that was closed is taken by the next file opened: the
// result log would land in the records database. Each closed one is held by
// /dev/null opened for reading, so that a write to it fails (EBADF), as it
// would have, and is reported.
void HoldClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

// A window can be shown: a display is named and Qt is not told to draw offscreen.
bool CanShowWindow() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform == "offscreen" || platform == "minimal") return false;
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
  HoldClosedStandardDescriptors();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "records") return RunRecordsCommand(argc, argv);
  if (!args.empty() && args.front() == "dashboard") return RunDashboardCommand(argc, argv);
  if (!args.empty() && args.front() == "config")
    return RunConfigCommand({args.begin() + 1, args.end()}, StationSettingsFiles());
  InstallStopSignals();
  std::string error;
  const LoadedOptions loaded = LoadStationOptions(StationSettingsFiles(), args);
  const std::optional<StationOptions>& options = loaded.options;
  if (!options && loaded.status == ExitConfig) {
    // Before any window, as a device library that cannot be loaded.
    std::fprintf(stderr, "tarvel-station: %s\n", loaded.error.c_str());
    if (std::find(args.begin(), args.end(), "--headless") == args.end() && CanShowWindow()) {
      ProvideRuntimeDir();
      QApplication app(argc, argv);
      QMessageBox::critical(nullptr, StationCaption(), QString::fromStdString(loaded.error));
    }
    return ExitConfig;
  }
  if (!options) {
    std::fprintf(stderr, "tarvel-station: %s\n%s", loaded.error.c_str(), UsageText().c_str());
    return ExitUsage;
  }
  if (options->help) {
    std::printf("%s", UsageText().c_str());
    return 0;
  }
  if (options->version) {
    std::printf("tarvel-station %s\n", TARVEL_VERSION);
    return 0;
  }
  if (options->refTag) RefTag = *ParseRefTag(*options->refTag);
  sim::BenchSpec bench;
  if (options->simulate) {
    bench = sim::DefaultBench();
    if (!options->benchFile.empty() && !sim::LoadBenchFile(options->benchFile, bench, error))
      return Fail(ExitBenchFile, error);
  }

  if (options->headless) qputenv("QT_QPA_PLATFORM", "offscreen");
  ProvideRuntimeDir();
  QApplication app(argc, argv);
  QGuiApplication::setApplicationDisplayName(ProgramName());

  if (options->simulate) {
    sim::SetActiveBench(std::make_shared<sim::Bench>(bench, RefTag));
    BindDeviceLibrary(SimulatorApi());
    SetSimulatedBench(true);
  } else {
    const std::string path =
        options->deviceLibrary.empty() ? DefaultDeviceLibraryPath() : options->deviceLibrary;
    const std::optional<DeviceLibraryApi> api = LoadDeviceLibrary(path, error);
    if (!api) {
      std::fprintf(stderr, "tarvel-station: %s\n", error.c_str());
      if (!options->headless)
        QMessageBox::critical(nullptr, StationCaption(), QString::fromStdString(error));
      return ExitLibrary;
    }
    BindDeviceLibrary(*api);
  }

  int status;
  {
    TMainForm window;
    SetUpPlan(window, options->sequence.value_or(std::vector<int>()), options->clock,
              options->lockPlan);
    StationRecording recording(*options, window);
    if (options->headless) {
      // The runs read the signal themselves; the notifier only wakes their waits.
      WatchStopSignals([] {});
      status = RunHeadless(window, *options);
    } else {
      // As the operator closing the window: a run in progress ends first.
      WatchStopSignals([&window] {
        if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
        window.close();
      });
      window.PlaceOnScreen();
      window.show();
      status = StopSignal() != 0 ? 0 : app.exec();
    }
    if (const int signal = StopSignal(); signal != 0) {
      std::fprintf(stderr, "tarvel-station: stopped by %s\n", StopSignalName(signal));
      status = StopStatus(signal);
    }
    status = recording.Finish(status);
  }
  Exit(status);
}
