#include "frontend/front_end_texts.h"

namespace ferrule::frontend {

std::string foundFilesText(std::int32_t fileCount) {
  return "Found (" + std::to_string(fileCount) + ") files inside this ZIP.";
}

}  // namespace ferrule::frontend
