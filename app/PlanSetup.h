#pragma once
// The test plan a station starts with: the streaming tests listed in execute
// order and the stream clock, from the settings or the command line, and the
// lock that keeps them (and the FIFO buttons) out of the operator's hands. A
// locked plan runs as listed: the single test, which runs one test outside the
// list, is locked too.
#include <optional>
#include <vector>

class QLabel;
class TMainForm;

// In the execute-order list while it is empty. A listed run then still runs
// Basic Config, Slow DIO and the FIFO check, as it always has.
inline constexpr char NoStreamingTestListed[] = "no streaming test listed";
// The tooltip of each control that a locked plan disables.
inline constexpr char PlanLockedTip[] =
    "The test plan is locked by this station's settings (lock-plan).";
// Added to the window's instructions while the plan is locked.
inline constexpr char PlanLockedNote[] = " The test plan is locked.";

// Makes the window's note on the execute-order list ("PlanNote"), which
// follows the list from then on. Called once, when the window makes its controls.
void AttachPlanNote(TMainForm& window);
QLabel* PlanNote(const TMainForm& window);

// Lists `sequence` in execute order, sets the clock (when given) and locks the
// plan (when asked).
void SetUpPlan(TMainForm& window, const std::vector<int>& sequence, std::optional<int> clockMHz,
               bool locked);
