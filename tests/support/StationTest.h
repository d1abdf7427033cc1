#pragma once
// A fixture for tests of the station's window and runs: module-level state back
// at its start-up values, a device library bound (the simulated bench or the
// scripted fake), and the main window created on demand.
#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

#include "app/MainUnit.h"
#include "sim/SimBench.h"
#include "tests/support/FakeDevice.h"

// Every module-level variable of the station back to its value at start-up.
void ResetStationState();

// A bench with a reference board in slot 0 and a board under test of product
// ID `uutPid` in slot 1, joined by the cable; no faults.
sim::BenchSpec TwoBoardBench(uint32_t uutPid = 0x800F);

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Binds a simulated bench built from `bench` and returns it.
  std::shared_ptr<sim::Bench> UseBench(const sim::BenchSpec& bench = sim::DefaultBench());
  // Binds a fresh scripted fake with a reference board in slot 0 and a board
  // under test of product ID 0x800F in slot 1.
  FakeDevice& UseFake();

  // The window; its detection timer is enabled but never fires by itself.
  TMainForm& Window();
  // One detection pass, as the 100 ms timer runs it.
  void Detect();
  // Handles pending messages until the log queues are empty.
  void DrainLogs();
  QStringList ResultLines();
  QStringList DetailLines();

  std::unique_ptr<TMainForm> window_;
};
