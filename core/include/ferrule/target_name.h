#pragma once

#include <string>
#include <string_view>

#include "ferrule/game_format.h"

// Where a new archive is proposed, beside its ZIP. Paths separate folders with "/"; a backslash is an
// ordinary character in a file name here.
namespace ferrule::convert {

// The text after the last "/": empty when the path ends in "/", the whole path when it holds none.
std::u16string FileNamePart(const std::u16string& path);

// The text before the last "/", without it: empty when the only "/" is the first character, the whole
// path when it holds none.
std::u16string FolderPart(const std::u16string& path);

// The name proposed for the archive made from the ZIP called `zipName`: a trailing ".zip", in any case,
// replaced by ".mpq", and ".mpq" appended to any other name (data.zip gives data.mpq, DATA.ZIP gives
// DATA.mpq, archive gives archive.mpq, data.tar gives data.tar.mpq). In the War3Map format the
// extension is ".w3x", a Warcraft III map's (data.zip gives data.w3x). The window and the command line
// both propose it.
std::u16string ProposedMpqName(const std::u16string& zipName, GameFormat format = GameFormat::Classic);

// The extension, with its dot, of the archives of `format`: ".w3x" for War3Map, ".mpq" for the others.
std::u16string_view archiveExtensionOf(GameFormat format);

// The full path proposed for the archive made from the ZIP at `zipPath`: the proposed name in the ZIP's
// folder (the current folder when the path names no folder).
std::u16string ProposedMpqPath(const std::u16string& zipPath, GameFormat format = GameFormat::Classic);

// The full path proposed for the archive made from the folder at `folderPath` (trailing "/" left out):
// beside the folder, its name with the format's extension (data gives data.mpq, or data.w3x in the
// War3Map format). A folder named like a map ("Name.w3x", "Name.w3m", any case) is never proposed as
// its own archive: in the War3Map format it gives "Name.packed" with the map's own extension. Empty for a
// folder that has no name of its own in its path ("/", ".", "..", "maps/.."): the caller asks for one.
std::u16string ProposedArchivePathForFolder(const std::u16string& folderPath,
                                            GameFormat format = GameFormat::Classic);

}  // namespace ferrule::convert
