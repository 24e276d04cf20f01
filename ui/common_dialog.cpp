#include "common_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>
#include <algorithm>
#include <limits>
#include <string_view>

#include "qt_file_dialog.h"
#include "u16_text.h"

namespace ferrule::ui {
namespace {

using namespace Qt::StringLiterals;

static_assert(sizeof(HWND) == sizeof(WId));

// Process-wide because the classic interface makes it so: CommDlgExtendedError takes no argument and
// tells the last call's error, whoever made it.
std::uint32_t g_extendedError = 0;

// The text a C string in `text` holds: up to its first NUL. Null when there is no text at all.
QString cString(const NarrowText& text) {
  if (!text) return {};
  return fromNarrowBytes(std::string_view(*text).substr(0, text->find('\0')));
}

// Reads description/patterns pairs up to the empty description that ends the list; a description
// without its patterns is dropped.
QList<FileDialogFilter> parseFilters(const NarrowText& list) {
  QList<FileDialogFilter> filters;
  if (!list) return filters;
  std::string_view rest(*list);
  const auto next = [&rest]() {
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    const std::string_view item = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    return item;
  };
  while (!rest.empty()) {
    const std::string_view description = next();
    if (description.empty() || rest.empty()) break;
    QStringList patterns;
    for (const QString& pattern : fromNarrowBytes(next()).split(u';', Qt::SkipEmptyParts)) {
      patterns << pattern.trimmed();
    }
    filters.append({fromNarrowBytes(description), patterns});
  }
  return filters;
}

// The number of bytes a call may write into `buffer`: its declared size, within the text's own length.
std::size_t capacityOf(const NarrowText& buffer, std::int32_t declared) {
  if (!buffer || declared <= 0) return 0;
  return std::min(buffer->size(), static_cast<std::size_t>(declared));
}

bool fits(std::string_view content, std::size_t capacity) { return content.size() < capacity; }

// Writes `content`, then NULs up to `capacity`. The caller has checked that content and one NUL fit.
void fill(NarrowText& buffer, std::size_t capacity, std::string_view content) {
  std::fill(std::copy(content.begin(), content.end(), buffer->begin()), buffer->begin() + capacity, '\0');
}

// A confirmed choice in the record's layout.
struct Selection {
  std::string file;  // lpstrFile's content, without the NUL that ends it
  std::size_t nameOffset = 0;
  std::size_t extensionOffset = 0;
  std::string title;  // empty when several files were chosen
  QString folder;
  bool several = false;
};

// Lays out `paths` as lpstrFile holds them; nullopt when they cannot be laid out.
std::optional<Selection> layOut(QStringList paths, std::int32_t flags) {
  if (paths.isEmpty()) return std::nullopt;
  for (QString& path : paths) {
    path = QDir::cleanPath(path);
    if (!QDir::isAbsolutePath(path) || QFileInfo(path).fileName().isEmpty()) return std::nullopt;
  }
  Selection selection;
  selection.folder = QFileInfo(paths.first()).path();
  if (paths.size() == 1) {
    selection.file = toNarrowBytes(paths.first());
    selection.nameOffset = selection.file.rfind('/') + 1;
    const std::size_t dot = selection.file.rfind('.');
    selection.extensionOffset =
        dot != std::string::npos && dot >= selection.nameOffset ? dot + 1 : selection.file.size();
    selection.title = selection.file.substr(selection.nameOffset);
    return selection;
  }
  if (!hasFlag(flags, OFN_ALLOWMULTISELECT)) return std::nullopt;
  const bool explorer = hasFlag(flags, OFN_EXPLORER);
  const char separator = explorer ? '\0' : ' ';
  const QDir folder(selection.folder);
  selection.several = true;
  selection.file = toNarrowBytes(selection.folder);
  selection.nameOffset = selection.file.size() + 1;
  for (const QString& path : paths) {
    // A file outside the first one's folder is named relative to it, so the path still leads to it.
    const std::string name = toNarrowBytes(folder.relativeFilePath(path));
    if (!explorer && name.find(' ') != std::string::npos) return std::nullopt;
    selection.file += separator;
    selection.file += name;
  }
  // NUL-separated lists end in two NULs: one here, one where the content ends.
  if (explorer) selection.file += '\0';
  return selection;
}

std::int32_t fail(std::uint32_t error) {
  g_extendedError = error;
  return 0;
}

std::int32_t runFileDialog(OPENFILENAME& ofn, FileDialogKind kind, FileDialogRunner& runner) {
  g_extendedError = 0;
  if (ofn.lStructSize != kOpenFileNameSize) return fail(CDERR_STRUCTSIZE);
  if (!ofn.lpstrFile) return fail(CDERR_INITIALIZATION);

  FileDialogRequest request;
  request.kind = kind;
  request.owner = ofn.hwndOwner;
  request.caption = cString(ofn.lpstrTitle);
  request.folder = cString(ofn.lpstrInitialDir);
  if (kind != FileDialogKind::Folder) request.filters = parseFilters(ofn.lpstrFilter);
  if (!request.filters.isEmpty()) {
    const bool inRange = ofn.nFilterIndex >= 1 && ofn.nFilterIndex <= request.filters.size();
    request.selectedFilter = inRange ? ofn.nFilterIndex - 1 : 0;
  }
  request.presetName = cString(ofn.lpstrFile);
  request.defaultExtension = cString(ofn.lpstrDefExt);
  request.flags = ofn.Flags;

  const FileDialogAnswer answer = runner.run(request);
  if (answer.outcome == FileDialogAnswer::Outcome::Cancelled) return 0;
  if (answer.outcome == FileDialogAnswer::Outcome::Failed) return fail(CDERR_DIALOGFAILURE);

  const std::optional<Selection> selection = layOut(answer.paths, ofn.Flags);
  if (!selection) return fail(FNERR_INVALIDFILENAME);
  const bool several = selection->several;
  const std::size_t fileCapacity = capacityOf(ofn.lpstrFile, ofn.nMaxFile);
  const std::size_t titleCapacity = capacityOf(ofn.lpstrFileTitle, ofn.nMaxFileTitle);
  constexpr auto kMaxOffset = static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max());
  if (!fits(selection->file, fileCapacity) ||
      std::max(selection->nameOffset, selection->extensionOffset) > kMaxOffset ||
      (ofn.lpstrFileTitle && !several && !fits(selection->title, titleCapacity))) {
    return fail(FNERR_BUFFERTOOSMALL);
  }

  fill(ofn.lpstrFile, fileCapacity, selection->file);
  ofn.nFileOffset = static_cast<std::int16_t>(selection->nameOffset);
  ofn.nFileExtension = several ? 0 : static_cast<std::int16_t>(selection->extensionOffset);
  if (ofn.lpstrFileTitle) fill(ofn.lpstrFileTitle, titleCapacity, selection->title);
  if (ofn.lpstrCustomFilter) {
    const std::size_t capacity = capacityOf(ofn.lpstrCustomFilter, ofn.nMaxCustFilter);
    std::string custom = std::string(1, '\0') + toNarrowBytes(answer.customPattern);
    if (answer.customPattern.isEmpty() || !fits(custom, capacity)) custom.clear();
    if (capacity > 0) fill(ofn.lpstrCustomFilter, capacity, custom);
  }
  if (answer.selectedFilter >= 0 && answer.selectedFilter < request.filters.size()) {
    ofn.nFilterIndex = static_cast<std::int32_t>(answer.selectedFilter + 1);
  }
  if (kind == FileDialogKind::Open && !hasFlag(ofn.Flags, OFN_HIDEREADONLY)) {
    ofn.Flags = answer.readOnly ? (ofn.Flags | OFN_READONLY) : (ofn.Flags & ~OFN_READONLY);
  }
  if (!hasFlag(ofn.Flags, OFN_NOCHANGEDIR)) QDir::setCurrent(selection->folder);
  return 1;
}

}  // namespace

HWND toHwnd(QWidget* widget) {
  if (widget == nullptr) return 0;
  return static_cast<HWND>(widget->window()->winId());
}

QWidget* fromHwnd(HWND handle) {
  if (handle == 0) return nullptr;
  return QWidget::find(static_cast<WId>(handle));
}

std::int32_t GetOpenFileNameA(OPENFILENAME& ofn) {
  QtFileDialogRunner qt;
  return runFileDialog(ofn, FileDialogKind::Open, qt);
}

std::int32_t GetSaveFileNameA(OPENFILENAME& ofn) {
  QtFileDialogRunner qt;
  return runFileDialog(ofn, FileDialogKind::Save, qt);
}

std::int32_t GetFolderNameA(OPENFILENAME& ofn) {
  QtFileDialogRunner qt;
  return runFileDialog(ofn, FileDialogKind::Folder, qt);
}

std::int32_t GetOpenFileNameA(OPENFILENAME& ofn, FileDialogRunner& runner) {
  return runFileDialog(ofn, FileDialogKind::Open, runner);
}

std::int32_t GetSaveFileNameA(OPENFILENAME& ofn, FileDialogRunner& runner) {
  return runFileDialog(ofn, FileDialogKind::Save, runner);
}

std::int32_t GetFolderNameA(OPENFILENAME& ofn, FileDialogRunner& runner) {
  return runFileDialog(ofn, FileDialogKind::Folder, runner);
}

std::uint32_t CommDlgExtendedError() { return g_extendedError; }

std::int16_t GetFileTitleA(const NarrowText& file, NarrowText& buffer, std::uint16_t size) {
  if (!file) return -1;
  const std::string_view path = std::string_view(*file).substr(0, file->find('\0'));
  const std::string_view title = path.substr(path.rfind('/') + 1);
  if (title.empty()) return -1;
  if (!fits(title, capacityOf(buffer, size))) {
    return static_cast<std::int16_t>(std::min<std::size_t>(title.size() + 1, 0x7FFF));
  }
  std::copy(title.begin(), title.end(), buffer->begin());
  (*buffer)[title.size()] = '\0';
  return 0;
}

}  // namespace ferrule::ui
