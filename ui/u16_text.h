#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "ferrule/narrow_text.h"

// The edges between the core's texts and the window's: UTF-16 strings, and narrow bytes in the narrow
// encoding (narrow_text.h), to QString and back.
namespace ferrule::ui {

inline QString fromU16(const std::u16string& text) { return QString::fromStdU16String(text); }

inline QString fromNarrowBytes(std::string_view bytes) { return fromU16(platform::fromNarrow(bytes)); }

inline std::string toNarrowBytes(const QString& text) { return platform::toNarrow(text.toStdU16String()); }

}  // namespace ferrule::ui
