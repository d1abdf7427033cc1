#pragma once
// Who tests the boards: the options that make the station sign an operator in
// (a badge scanned in the window, or --operator headless), and the rules an
// operator's name keeps. Qt Core only: the command line's fuzz target reads them.
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "app/RecordOptions.h"

struct OperatorOptions {
  // --operator-sign-in badge: the window asks for the operator's badge or name
  // before its first run, after the sign-in hours and after a sign-out.
  bool signIn = false;
  std::optional<std::string> name;  // --operator: the operator of a headless run
  std::optional<std::string> pattern;
  std::optional<std::string> example;
  int signInHours = 12;
};

// The longest name (in UTF-16 units, as Qt counts) that a record takes.
constexpr int MaxOperatorNameLength = 64;
constexpr int MaxSignInHours = 168;

// `name` trimmed of the spaces a scanner or a keyboard adds at either end;
// then why it cannot name an operator (empty, "-" as the records show no
// operator, too long, a control character, a bidirectional control or a line
// separator), or nothing.
QString OperatorNameProblem(QString& name);

// Takes the option at args[i] (and its value) when it is one of these.
OptionMatch ParseOperatorOption(const std::vector<std::string>& args, size_t& i,
                                OperatorOptions& out, std::string& error);
// What holds only for the options together.
bool CheckOperatorOptions(const OperatorOptions& o, bool headless, std::string& error);
std::string OperatorOptionsUsage();
