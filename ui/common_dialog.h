#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

class QWidget;

// The common file dialogs in the shape of the classic ANSI C interface: a dialog record whose texts are
// narrow-encoded byte buffers, calls that show the modal Open and Save As dialogs (and Open's folder form)
// and write the user's choice back into the record, the extended error of the last call, and the title of a
// path. Behind the calls sits Qt's own widget file dialog, or the runner the caller hands in.
//
// The folder separator is "/". A multi-selection's folder is the chosen folder without a trailing "/",
// except the root, which is "/" itself.
namespace ferrule::ui {

// A window handle: the native id of a top-level window (QWidget::winId), 0 for none.
using HWND = std::uintptr_t;

// The handle of the top-level window that holds `widget`, for a dialog record's owner; 0 for null.
// Creates the native window when it does not exist yet.
HWND toHwnd(QWidget* widget);

// The widget whose window has `handle`, or null when no such window exists (any more).
QWidget* fromHwnd(HWND handle);

// A text in the record: narrow-encoded bytes at their full length, NUL bytes included. No value is no
// text at all (the C interface's null pointer), which is not the same as an empty buffer.
using NarrowText = std::optional<std::string>;

// The dialog record, field for field and in the order of the classic 76-byte record. `Text` is the type of
// its eight text fields: NarrowText for the calls below; the file-dialog class keeps the same record with
// UTF-16 texts. The calls write into lpstrFile, lpstrFileTitle and lpstrCustomFilter, each at most as many
// bytes as the smaller of its length and its size field (nMaxFile, nMaxFileTitle, nMaxCustFilter).
template <typename Text>
struct OpenFileNameRecord {
  std::int32_t lStructSize = 0;  // must be kOpenFileNameSize
  HWND hwndOwner = 0;
  std::int32_t hInstance = 0;  // not used
  Text lpstrFilter;            // pairs of description and patterns (";"-separated), NUL after each,
                               // one more NUL at the end
  Text lpstrCustomFilter;      // receives NUL, the pattern the user typed, NUL
  std::int32_t nMaxCustFilter = 0;
  std::int32_t nFilterIndex = 0;  // 1-based index of the filter shown first, and of the one chosen
  Text lpstrFile;                 // preset name before its first NUL; receives the selection
  std::int32_t nMaxFile = 0;
  Text lpstrFileTitle;  // receives the chosen file's name
  std::int32_t nMaxFileTitle = 0;
  Text lpstrInitialDir;             // starting folder
  Text lpstrTitle;                  // caption; none: Qt's own
  std::int32_t Flags = 0;           // OFN_ flags below
  std::int16_t nFileOffset = 0;     // receives the offset of the (first) name in lpstrFile
  std::int16_t nFileExtension = 0;  // receives the offset of the extension in lpstrFile
  Text lpstrDefExt;                 // extension added to a name typed without one
  std::int32_t lCustData = 0;       // not used
  std::int32_t lpfnHook = 0;        // not used
  Text lpTemplateName;              // not used
};

// Copies `from` with every text field passed through `convert`, numbers unchanged.
template <typename ToText, typename FromText, typename Convert>
OpenFileNameRecord<ToText> convertTexts(const OpenFileNameRecord<FromText>& from, Convert convert) {
  OpenFileNameRecord<ToText> to;
  to.lStructSize = from.lStructSize;
  to.hwndOwner = from.hwndOwner;
  to.hInstance = from.hInstance;
  to.lpstrFilter = convert(from.lpstrFilter);
  to.lpstrCustomFilter = convert(from.lpstrCustomFilter);
  to.nMaxCustFilter = from.nMaxCustFilter;
  to.nFilterIndex = from.nFilterIndex;
  to.lpstrFile = convert(from.lpstrFile);
  to.nMaxFile = from.nMaxFile;
  to.lpstrFileTitle = convert(from.lpstrFileTitle);
  to.nMaxFileTitle = from.nMaxFileTitle;
  to.lpstrInitialDir = convert(from.lpstrInitialDir);
  to.lpstrTitle = convert(from.lpstrTitle);
  to.Flags = from.Flags;
  to.nFileOffset = from.nFileOffset;
  to.nFileExtension = from.nFileExtension;
  to.lpstrDefExt = convert(from.lpstrDefExt);
  to.lCustData = from.lCustData;
  to.lpfnHook = from.lpfnHook;
  to.lpTemplateName = convert(from.lpTemplateName);
  return to;
}

using OPENFILENAME = OpenFileNameRecord<NarrowText>;

inline constexpr std::int32_t kOpenFileNameSize = 76;

// Flags of the record and what Qt's dialog makes of them.
inline constexpr std::int32_t OFN_READONLY = 0x1;            // out: the read-only box was ticked
inline constexpr std::int32_t OFN_OVERWRITEPROMPT = 0x2;     // Save: Qt asks before replacing a file
inline constexpr std::int32_t OFN_HIDEREADONLY = 0x4;        // Open: no "Open as read-only" box
inline constexpr std::int32_t OFN_NOCHANGEDIR = 0x8;         // keep the working folder; without it the
                                                             // chosen folder becomes the working folder
inline constexpr std::int32_t OFN_ALLOWMULTISELECT = 0x200;  // Open: several files may be chosen
inline constexpr std::int32_t OFN_PATHMUSTEXIST = 0x800;     // the chosen file's folder must exist
inline constexpr std::int32_t OFN_FILEMUSTEXIST = 0x1000;    // Open: the file must exist (implies
                                                             // OFN_PATHMUSTEXIST; ignored by Save)
inline constexpr std::int32_t OFN_CREATEPROMPT = 0x2000;     // asks before a missing file is taken
inline constexpr std::int32_t OFN_EXPLORER = 0x80000;        // multi-selection separated by NULs,
                                                             // not spaces

// True when `flags` holds every bit of `flag`, one of the OFN_ flags above.
constexpr bool hasFlag(std::int32_t flags, std::int32_t flag) { return (flags & flag) == flag; }

// Extended error codes.
inline constexpr std::uint32_t CDERR_STRUCTSIZE = 0x0001;       // lStructSize is not 76
inline constexpr std::uint32_t CDERR_INITIALIZATION = 0x0002;   // no lpstrFile buffer
inline constexpr std::uint32_t CDERR_DIALOGFAILURE = 0xFFFF;    // the dialog could not be shown
inline constexpr std::uint32_t FNERR_INVALIDFILENAME = 0x3002;  // the choice cannot be laid out
inline constexpr std::uint32_t FNERR_BUFFERTOOSMALL = 0x3003;   // the choice does not fit a buffer

class FileDialogRunner;  // the seam behind the calls, declared at the end of this header

// Shows the modal Open dialog (Save As dialog) that `ofn` describes and returns 1 when the user confirmed
// it, 0 otherwise. CommDlgExtendedError then tells why: 0 when the user cancelled.
//
// The dialog shows lpstrTitle as its caption, opens in lpstrInitialDir with the text of lpstrFile before
// its first NUL as the preset name (a path in it wins over lpstrInitialDir), offers the filters of
// lpstrFilter with the nFilterIndex-th selected (the first when the index is out of range), is owned by
// the window hwndOwner and honours the OFN_ flags above. On confirm, every buffer is filled and the rest
// of it set to NULs; nothing is written when any result does not fit its buffer (FNERR_BUFFERTOOSMALL):
//   lpstrFile       the chosen path, or with OFN_ALLOWMULTISELECT and several files the folder and the
//                   names, each followed by a NUL and one more NUL at the end (OFN_EXPLORER), or
//                   separated by spaces and ended by a NUL (without it; a name holding a space cannot be
//                   written so and the call fails with FNERR_INVALIDFILENAME)
//   nFileOffset     byte offset of the (first) name in lpstrFile
//   nFileExtension  byte offset of the extension, after the last "." of the name; the path's length when
//                   the name has no "."; 0 when several files were chosen
//   lpstrFileTitle  the chosen file's name (nothing when several files were chosen)
//   lpstrCustomFilter  NUL, the pattern the user typed, NUL; only NULs when none was typed or it does not
//                   fit (a typed pattern only narrowed what the dialog listed, so the call still succeeds)
//   nFilterIndex    1-based index of the filter selected when the user confirmed
//   Flags           OFN_READONLY set or cleared from the read-only box, when it was shown
// Offsets are bytes of the narrow text: a character outside ASCII takes more than one.
std::int32_t GetOpenFileNameA(OPENFILENAME& ofn);
std::int32_t GetSaveFileNameA(OPENFILENAME& ofn);

// The same, with `runner` showing the dialog in place of Qt's widget dialog.
std::int32_t GetOpenFileNameA(OPENFILENAME& ofn, FileDialogRunner& runner);
std::int32_t GetSaveFileNameA(OPENFILENAME& ofn, FileDialogRunner& runner);

// The folder form of the Open dialog, on the same record: the user chooses one existing folder, which
// comes back in lpstrFile as a chosen file does (its name at nFileOffset, its title in lpstrFileTitle).
// lpstrFilter is not used.
std::int32_t GetFolderNameA(OPENFILENAME& ofn);
std::int32_t GetFolderNameA(OPENFILENAME& ofn, FileDialogRunner& runner);

// The extended error code of the last GetOpenFileNameA, GetSaveFileNameA or GetFolderNameA; 0 after a
// confirmed or cancelled dialog.
std::uint32_t CommDlgExtendedError();

// Writes the title of the file that `file` names (its text before the first NUL) into `buffer`: the name
// after the last "/", then a NUL, within the first `size` bytes of the buffer (or its length, when that
// is smaller). Returns 0 when written; the bytes the title needs, NUL included, when it does not fit; -1
// when `file` names no file (no text, empty, or ending in "/"). Nothing is written unless 0 is returned.
std::int16_t GetFileTitleA(const NarrowText& file, NarrowText& buffer, std::uint16_t size);

// --- The seam behind the dialog calls ---

enum class FileDialogKind { Open, Save, Folder };

struct FileDialogFilter {
  QString description;
  QStringList patterns;  // as the record gives them: "*.*" matches every file

  friend bool operator==(const FileDialogFilter&, const FileDialogFilter&) = default;
};

// What a dialog is asked to show, decoded from the record. Texts are null when the record holds none.
struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::Open;
  HWND owner = 0;
  QString caption;
  QString folder;
  QList<FileDialogFilter> filters;
  qsizetype selectedFilter = -1;  // index into filters; -1 when there are none
  QString presetName;
  QString defaultExtension;
  std::int32_t flags = 0;
};

// What the user did with a dialog.
struct FileDialogAnswer {
  enum class Outcome { Confirmed, Cancelled, Failed };

  Outcome outcome = Outcome::Cancelled;
  QStringList paths;              // Confirmed: absolute paths of the chosen files, at least one
  qsizetype selectedFilter = -1;  // index into the request's filters; out of range keeps nFilterIndex
  QString customPattern;          // a pattern the user typed as a filter, if any
  bool readOnly = false;          // the read-only box, when it was shown

  static FileDialogAnswer chosen(QStringList paths, qsizetype selectedFilter = -1) {
    return {Outcome::Confirmed, std::move(paths), selectedFilter, {}, false};
  }
  static FileDialogAnswer cancelled() { return {}; }
  static FileDialogAnswer failed() { return {Outcome::Failed, {}, -1, {}, false}; }
};

// Shows one modal file dialog. Implementations: Qt's widget dialog, and scripted ones in tests.
class FileDialogRunner {
 public:
  virtual ~FileDialogRunner() = default;
  virtual FileDialogAnswer run(const FileDialogRequest& request) = 0;
};

}  // namespace ferrule::ui
