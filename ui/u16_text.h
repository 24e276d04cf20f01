#pragma once

#include <QString>
#include <string>

namespace ferrule::ui {

// The core's UTF-16 texts as the window shows them.
inline QString fromU16(const std::u16string& text) { return QString::fromStdU16String(text); }

}  // namespace ferrule::ui
