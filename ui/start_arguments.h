#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <span>
#include <string>

// What the window program makes of its arguments.
namespace ferrule::ui {

// What `ferrule --help` or `ferrule --version` prints on standard output, for `arguments`, those after
// the program's name as the system gives them; nothing when the window is to open. Looked at before
// anything of Qt starts, so that either answers without a display. The first of the two counts; "--"
// ends the options, so that a file of either name can still be opened.
std::optional<std::string> startAnswer(std::span<const char* const> arguments);

// The ZIP or folder the window opens at start, as the desktop's "Open With Ferrule" hands it over: the only
// argument after the program's name in `arguments` (QApplication::arguments(), Qt's own options taken
// out), or the only one after a leading "--"; empty when there is none, or more than one.
QString pathToOpenAtStart(const QStringList& arguments);

}  // namespace ferrule::ui
