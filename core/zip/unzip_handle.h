#pragma once

#include <unzip.h>

#include <memory>
#include <type_traits>

namespace ferrule::zip {

struct UnzipCloser {
  void operator()(unzFile file) const noexcept { unzClose(file); }
};

// Owns one open minizip archive; the archive is closed however the owner's scope is left.
using UnzipHandle = std::unique_ptr<std::remove_pointer_t<unzFile>, UnzipCloser>;

}  // namespace ferrule::zip
