#pragma once

#include <QString>

namespace ferrule::ui {

// The text of the About box: the program and its version, its licence, and the libraries it runs on
// with their versions (Qt as it runs, zlib as loaded, libdeflate as built against).
QString aboutText();

}  // namespace ferrule::ui
