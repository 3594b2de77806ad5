// The command line of a program with a Qt application object, once that object took the window
// system's own options (-platform, -display, -style, ...): what is left is the program's, and what
// the program does not take is refused. main() only, right after the application object is made
// and before any window, file or other process.
#pragma once

#include <QCoreApplication>
#include <QStringList>

#include "ProgramOptions.h"

namespace velto {

// The arguments the application object left, without the program's name.
inline QStringList ProgramArguments() {
  QStringList arguments = QCoreApplication::arguments();
  if (!arguments.isEmpty()) arguments.removeFirst();
  return arguments;
}

// -1 when what is left is the program's: at most maxFiles arguments, none of them an option (the
// file the desktop's open command passes). Otherwise the first one beyond that is refused
// (RefuseCommandLine) and the exit status to end with is returned.
inline int RefuseArgumentsLeft(const char* program, const char* usage, int maxFiles = 0) {
  int files = 0;
  for (const QString& argument : ProgramArguments()) {
    const bool option = argument.startsWith(QLatin1Char('-'));
    if (!option && !argument.isEmpty() && files < maxFiles) {
      ++files;
      continue;
    }
    return RefuseCommandLine(program, UnknownArgument(argument.toLocal8Bit().toStdString()), usage);
  }
  return -1;
}

}  // namespace velto
