#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <variant>

#include "common_dialog.h"

namespace ferrule::ui {

// The value of CFileDialog's FileName: no value, a text, or a list of texts indexed from 0.
using FileNameValue = std::variant<std::monostate, QString, QStringList>;

// The values of CFileDialog's DialogMode that show a dialog.
inline constexpr std::int32_t kDialogModeOpen = 1;
inline constexpr std::int32_t kDialogModeSaveAs = 2;
inline constexpr std::int32_t kDialogModeFolder = 3;

// The Open and Save As file dialogs, and the folder form of Open, behind a set of properties. A caller sets
// the dialog kind, the flags, the owner window, the filter mask and the caption, then reads FileName:
//
//   CFileDialog dialog;
//   dialog.setDialogMode(kDialogModeOpen);
//   dialog.setFlags(OFN_FILEMUSTEXIST | OFN_HIDEREADONLY);   // after DialogMode, which resets Flags
//   dialog.setHwndOwner(toHwnd(this));
//   dialog.setMask(u"ZIP Files (*.zip)|*.zip|All Files (*.*)|*.*"_s);
//   dialog.setTitle(u"Select a ZIP File"_s);
//   const QString path = std::get<QString>(dialog.FileName());   // empty when the user cancelled
//
// Settings and results live in the dialog record (OpenFileNameRecord, with UTF-16 texts); each property
// reads or writes one of its fields. A new instance runs no code: every number is 0 and every text
// field holds no text. A text property reads empty text for a field that holds none; writing a null
// QString sets the field back to no text, any other text (empty included) is stored as it is. Texts
// cross to the dialog calls in the narrow encoding at their full length, NULs included, and come back
// at their full length.
//
// Offsets (FileOffset, ExtensionOffset) count UTF-16 code units of FileName, not the bytes the dialog
// calls count: a name with characters outside ASCII still yields the right folder, title and extension.
//
// The folder separator is "/": Path after a single selection ends in "/", and multi-selection paths are
// the folder, one "/" and the name (the root "/" gets no second one).
//
// Only the one thread that runs the user interface uses an instance.
class CFileDialog {
 public:
  // Shows its dialogs with `runner`, which outlives the instance; null: Qt's widget dialog.
  explicit CFileDialog(FileDialogRunner* runner = nullptr) : m_runner(runner) {}

  // The extended error code of the last dialog that was not confirmed; 0 after a confirmed one, and
  // when no dialog was shown (DialogMode none of 1, 2 and 3).
  std::int32_t LastError() const;

  // The offset of the chosen file's name in FileName (the first name, after a multi-selection of several
  // files), in UTF-16 code units from 0.
  std::int32_t FileOffset() const;

  // The offset of the chosen file's extension, after its dot, in FileName, in UTF-16 code units from 0;
  // FileName's length when the name has no extension; 0 after a multi-selection of several files.
  std::int32_t ExtensionOffset() const;

  // The pattern the user typed as a filter in the last confirmed dialog; empty when none.
  QString CustomFilter() const;

  // The chosen file's name without its folder; empty after a multi-selection.
  QString FileTitle() const;

  // The OFN_ flag word. Writing DialogMode replaces it, so write it after DialogMode.
  std::int32_t Flags() const;
  void setFlags(std::int32_t flags);

  // 1: the Open dialog, 2: the Save As dialog, 3: the folder dialog (one existing folder is chosen, and
  // comes back as a chosen file does; the mask is not shown), any other value: no dialog. Writing it also
  // sets Flags: 530444 (OFN_EXPLORER, FILEMUSTEXIST, PATHMUSTEXIST, NOCHANGEDIR, HIDEREADONLY) for 1 and
  // 3, 534542 (OFN_EXPLORER, CREATEPROMPT, PATHMUSTEXIST, NOCHANGEDIR, HIDEREADONLY, OVERWRITEPROMPT) for
  // 2, 0 otherwise.
  std::int32_t DialogMode() const;
  void setDialogMode(std::int32_t mode);

  // The 1-based index of the filter the dialog selects first; after a confirmed dialog, of the one the
  // user chose. The read yields nullopt (an overflow) when the stored index does not fit in 16 signed bits,
  // which the dialog can write back with more than 32767 filters. A write stores the value sign-widened.
  std::optional<std::int16_t> DefaultFilterIndex() const;
  void setDefaultFilterIndex(std::int16_t index);

  // The extension, without its dot, that the dialog adds to a name typed without one; after a confirmed
  // single selection, the chosen file's extension (empty when it has none).
  QString Extension() const;
  void setExtension(const QString& extension);

  // The window that owns the modal dialog; toHwnd(widget) gives a widget's window.
  HWND hwndOwner() const;
  void setHwndOwner(HWND owner);

  // The dialog's caption; none: Qt's own.
  void setTitle(const QString& title);
  QString Title() const;

  // The folder the dialog opens in. After a confirmed single selection, the chosen folder with its
  // trailing "/"; after a multi-selection of several files, the folder without it ("/" for the root).
  QString Path() const;
  void setPath(const QString& path);

  // A text becomes the preset name (a path in it opens its folder); a value of any other kind leaves the
  // preset as it is. The read shows the dialog (anew on every read) and yields:
  //  - empty text (the text kind) when it was not confirmed: cancelled, failed or no DialogMode;
  //  - with OFN_ALLOWMULTISELECT in Flags, the list of the chosen full paths (one element when one file
  //    was chosen), or no value when the selection cannot be read;
  //  - otherwise the chosen path.
  // A confirmed dialog leaves its results in the properties (FileTitle, Path, Extension, CustomFilter,
  // the offsets, DefaultFilterIndex, Flags) and its chosen path as the preset of the next read; Mask then
  // holds the NUL-separated filter list. Any other outcome sets every property back to blank except
  // DialogMode and LastError.
  void setFileName(const FileNameValue& value);
  FileNameValue FileName();

  // The filter mask: descriptions and patterns separated by "|" ("ZIP Files (*.zip)|*.zip"); empty: all
  // files. A FileName read replaces it by the dialog's filter list: "|" turned into NUL and two NULs
  // appended; a list already converted gets only the two NULs.
  QString Mask() const;
  void setMask(const QString& mask);

  // The title of the file that `path` names: its name after the last "/"; empty when there is none.
  QString GetFileTitle(const QString& path) const;

 private:
  using Text = std::optional<QString>;

  // The chosen full paths out of a multi-selection in lpstrFile; no value when it cannot be read.
  // Sets Path to the folder when several files were chosen.
  FileNameValue SplitMultiSelect();

  // The dialog's filter list out of a "|"-separated mask, trimmed of spaces; the default list ("All
  // Files (*.*)" and "*.*") when the conversion fails.
  static QString MaskToFilter(const QString& mask);

  // Prepares the record, shows the dialog and cuts its results. -1 when the user confirmed, else 0, with
  // the record blank. Each step that fails is abandoned and the next one runs.
  std::int16_t ShowDialog() noexcept;

  // Runs the dialog call for DialogMode on the record. Returns the call's result; 0 when no call was made.
  std::int32_t callDialog();

  FileDialogRunner* m_runner = nullptr;
  OpenFileNameRecord<Text> m_ofn;
  std::int32_t m_dialogMode = 0;
  std::int32_t m_lastError = 0;
};

}  // namespace ferrule::ui
