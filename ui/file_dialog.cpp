#include "file_dialog.h"

#include <climits>
#include <limits>
#include <string>
#include <string_view>

#include "ferrule/narrow_text.h"
#include "qt_file_dialog.h"
#include "u16_text.h"

namespace ferrule::ui {
namespace {

using namespace Qt::StringLiterals;
using Text = std::optional<QString>;

constexpr std::int32_t kOpenFlags =
    OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
constexpr std::int32_t kSaveFlags = OFN_EXPLORER | OFN_CREATEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR |
                                    OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
static_assert(kOpenFlags == 530444 && kSaveFlags == 534542);
constexpr qsizetype kFileTitleSize = 260;
constexpr qsizetype kCustomFilterSize = 60;
// The chosen path's buffer holds the longest path this system's file calls take (PATH_MAX), so that no
// file a user can choose comes back as a cancelled dialog; several names get four times as much.
constexpr qsizetype kFileSize = PATH_MAX;
constexpr qsizetype kMultiSelectFileSize = 4 * PATH_MAX;
constexpr std::uint16_t kGetFileTitleSize = 255;
constexpr QChar kNul = u'\0';

// A step of ShowDialog, SplitMultiSelect or MaskToFilter that cannot go on.
struct StepFailed {};

[[noreturn]] void failStep() { throw StepFailed{}; }

const QString& defaultFilter() {
  static const QString list = u"All Files (*.*)\0*.*\0\0"_s;
  return list;
}

QString nuls(qsizetype count) {
  if (count < 0) failStep();
  return QString(count, kNul);
}

qsizetype lengthOf(const Text& text) { return text ? text->size() : 0; }

// The text before the first NUL; fails when there is none.
QString beforeNul(const Text& text) {
  const qsizetype end = text ? text->indexOf(kNul) : -1;
  if (end < 0) failStep();
  return text->left(end);
}

// The first `count` characters (all of them when there are fewer); fails on a negative count.
QString leftOf(const Text& text, qsizetype count) {
  if (count < 0) failStep();
  return text.value_or(QString()).left(count);
}

// The characters from `offset` on (none past the end); fails on a negative offset.
QString fromOffset(const Text& text, qsizetype offset) {
  if (offset < 0) failStep();
  return text.value_or(QString()).mid(offset);
}

// A position or count that must fit in 16 signed bits.
std::int16_t narrowed(qsizetype value) {
  if (value > std::numeric_limits<std::int16_t>::max()) failStep();
  return static_cast<std::int16_t>(value);
}

// A written text: a null QString is no text at all.
Text textOrNone(const QString& text) { return text.isNull() ? Text() : Text(text); }

NarrowText toNarrowText(const Text& text) {
  if (!text) return std::nullopt;
  return toNarrowBytes(*text);
}

Text fromNarrowText(const NarrowText& text) {
  if (!text) return std::nullopt;
  return fromNarrowBytes(*text);
}

// The number of UTF-16 code units that the first `byteOffset` bytes of `bytes` decode into. An offset
// that does not lie within the text stays as it is.
std::int16_t utf16Offset(const NarrowText& bytes, std::int16_t byteOffset) {
  if (!bytes || byteOffset < 0 || static_cast<std::size_t>(byteOffset) > bytes->size()) return byteOffset;
  const std::string_view prefix = std::string_view(*bytes).substr(0, static_cast<std::size_t>(byteOffset));
  return static_cast<std::int16_t>(platform::fromNarrow(prefix).size());
}

// Runs one step; a step that fails is abandoned.
template <typename Step>
void runStep(Step&& step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

std::int32_t CFileDialog::LastError() const { return m_lastError; }

std::int32_t CFileDialog::FileOffset() const { return m_ofn.nFileOffset; }

std::int32_t CFileDialog::ExtensionOffset() const { return m_ofn.nFileExtension; }

QString CFileDialog::CustomFilter() const { return m_ofn.lpstrCustomFilter.value_or(QString()); }

QString CFileDialog::FileTitle() const { return m_ofn.lpstrFileTitle.value_or(QString()); }

std::int32_t CFileDialog::Flags() const { return m_ofn.Flags; }

void CFileDialog::setFlags(std::int32_t flags) { m_ofn.Flags = flags; }

std::int32_t CFileDialog::DialogMode() const { return m_dialogMode; }

void CFileDialog::setDialogMode(std::int32_t mode) {
  m_dialogMode = mode;
  m_ofn.Flags = mode == kDialogModeOpen || mode == kDialogModeFolder ? kOpenFlags
                : mode == kDialogModeSaveAs                          ? kSaveFlags
                                                                     : 0;
}

std::optional<std::int16_t> CFileDialog::DefaultFilterIndex() const {
  if (m_ofn.nFilterIndex < std::numeric_limits<std::int16_t>::min() ||
      m_ofn.nFilterIndex > std::numeric_limits<std::int16_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int16_t>(m_ofn.nFilterIndex);
}

void CFileDialog::setDefaultFilterIndex(std::int16_t index) { m_ofn.nFilterIndex = index; }

QString CFileDialog::Extension() const { return m_ofn.lpstrDefExt.value_or(QString()); }

void CFileDialog::setExtension(const QString& extension) { m_ofn.lpstrDefExt = textOrNone(extension); }

HWND CFileDialog::hwndOwner() const { return m_ofn.hwndOwner; }

void CFileDialog::setHwndOwner(HWND owner) { m_ofn.hwndOwner = owner; }

void CFileDialog::setTitle(const QString& title) { m_ofn.lpstrTitle = textOrNone(title); }

QString CFileDialog::Title() const { return m_ofn.lpstrTitle.value_or(QString()); }

QString CFileDialog::Path() const { return m_ofn.lpstrInitialDir.value_or(QString()); }

void CFileDialog::setPath(const QString& path) { m_ofn.lpstrInitialDir = textOrNone(path); }

void CFileDialog::setFileName(const FileNameValue& value) {
  if (const QString* text = std::get_if<QString>(&value)) {
    m_ofn.lpstrFile = textOrNone(*text);
  }
}

FileNameValue CFileDialog::FileName() {
  if (ShowDialog() != -1) return QString(u""_s);
  if (hasFlag(m_ofn.Flags, OFN_ALLOWMULTISELECT)) return SplitMultiSelect();
  return m_ofn.lpstrFile.value_or(QString());
}

QString CFileDialog::Mask() const { return m_ofn.lpstrFilter.value_or(QString()); }

void CFileDialog::setMask(const QString& mask) { m_ofn.lpstrFilter = textOrNone(mask); }

QString CFileDialog::GetFileTitle(const QString& path) const {
  NarrowText buffer;
  runStep([&] { buffer = toNarrowText(nuls(kGetFileTitleSize)); });
  runStep([&] { GetFileTitleA(toNarrowText(textOrNone(path)), buffer, kGetFileTitleSize); });
  QString title;
  runStep([&] { title = beforeNul(fromNarrowText(buffer)); });
  return title;
}

FileNameValue CFileDialog::SplitMultiSelect() {
  try {
    QString s = m_ofn.lpstrFile.value_or(QString());
    if (s.isEmpty()) return std::monostate();
    QStringList list{QString(u""_s)};
    if (m_ofn.nFileExtension != 0) {
      list[0] = beforeNul(s);
      return list;
    }
    const QChar separator = hasFlag(m_ofn.Flags, OFN_EXPLORER) ? kNul : u' ';
    const std::int16_t k = m_ofn.nFileOffset;
    m_ofn.lpstrInitialDir = leftOf(s, k - 1);
    QString folder = *m_ofn.lpstrInitialDir;
    if (!folder.endsWith(u'/')) folder += u'/';
    s = fromOffset(s, k);
    std::int16_t count = 0;
    do {
      // Positions count from 1; 0 means "not found".
      std::int16_t p = narrowed(s.indexOf(separator) + 1);
      if (p == 0) p = narrowed(s.indexOf(kNul) + 1);
      if (p <= 1) break;
      if (list.size() <= count) list.resize(count + 1);
      list[count] = folder + s.left(p - 1);
      s = s.mid(p);
      count = narrowed(count + 1);
    } while (s.size() > 2);
    return list;
  } catch (...) {
    return std::monostate();
  }
}

QString CFileDialog::MaskToFilter(const QString& mask) {
  try {
    if (mask.isEmpty()) return QString(u""_s);
    qsizetype first = 0;
    qsizetype last = mask.size();
    while (first < last && mask[first] == u' ') ++first;
    while (last > first && mask[last - 1] == u' ') --last;
    QString list = mask.sliced(first, last - first);
    // Every "|" becomes a NUL, in one pass: the same as replacing the first remaining one at a time.
    list.replace(u'|', kNul);
    list += nuls(2);
    return list;
  } catch (...) {
    return defaultFilter();
  }
}

std::int32_t CFileDialog::callDialog() {
  if (m_dialogMode != kDialogModeOpen && m_dialogMode != kDialogModeSaveAs &&
      m_dialogMode != kDialogModeFolder)
    return 0;
  OPENFILENAME narrow = convertTexts<NarrowText>(m_ofn, toNarrowText);
  QtFileDialogRunner qt;
  FileDialogRunner& runner = m_runner != nullptr ? *m_runner : qt;
  const std::int32_t result = m_dialogMode == kDialogModeOpen     ? GetOpenFileNameA(narrow, runner)
                              : m_dialogMode == kDialogModeFolder ? GetFolderNameA(narrow, runner)
                                                                  : GetSaveFileNameA(narrow, runner);
  // The offsets count bytes of the narrow path; the record keeps them as offsets into its UTF-16 text.
  narrow.nFileOffset = utf16Offset(narrow.lpstrFile, narrow.nFileOffset);
  narrow.nFileExtension = utf16Offset(narrow.lpstrFile, narrow.nFileExtension);
  m_ofn = convertTexts<Text>(narrow, fromNarrowText);
  if (result != 1) m_lastError = static_cast<std::int32_t>(CommDlgExtendedError());
  return result;
}

std::int16_t CFileDialog::ShowDialog() noexcept {
  runStep([&] { m_ofn.lpstrFileTitle = nuls(kFileTitleSize); });
  runStep([&] { m_ofn.nMaxFileTitle = static_cast<std::int32_t>(lengthOf(m_ofn.lpstrFileTitle)); });
  runStep([&] { m_ofn.lpstrCustomFilter = nuls(kCustomFilterSize); });
  runStep([&] { m_ofn.nMaxCustFilter = static_cast<std::int32_t>(lengthOf(m_ofn.lpstrCustomFilter)); });
  const qsizetype bufferSize = hasFlag(m_ofn.Flags, OFN_ALLOWMULTISELECT) ? kMultiSelectFileSize : kFileSize;
  // A preset longer than the buffer cannot be extended; it goes to the dialog as it is.
  runStep([&] {
    m_ofn.lpstrFile = m_ofn.lpstrFile.value_or(QString()) + nuls(bufferSize - lengthOf(m_ofn.lpstrFile));
  });
  runStep([&] { m_ofn.nMaxFile = static_cast<std::int32_t>(lengthOf(m_ofn.lpstrFile)); });
  runStep([&] {
    m_ofn.lpstrFilter = lengthOf(m_ofn.lpstrFilter) == 0 ? defaultFilter() : MaskToFilter(*m_ofn.lpstrFilter);
  });
  runStep([&] {
    if (m_ofn.Flags == 0 && (m_dialogMode == kDialogModeOpen || m_dialogMode == kDialogModeFolder))
      m_ofn.Flags = kOpenFlags;
    if (m_ofn.Flags == 0 && m_dialogMode == kDialogModeSaveAs) m_ofn.Flags = kSaveFlags;
  });
  m_ofn.lStructSize = kOpenFileNameSize;
  m_lastError = 0;

  std::int32_t result = 0;
  runStep([&] { result = callDialog(); });

  if (result == 1) {
    if (hasFlag(m_ofn.Flags, OFN_ALLOWMULTISELECT)) {
      runStep([&] { m_ofn.lpstrFileTitle = QString(u""_s); });
    } else {
      runStep([&] { m_ofn.lpstrFile = beforeNul(m_ofn.lpstrFile); });
      runStep([&] { m_ofn.lpstrInitialDir = leftOf(m_ofn.lpstrFile, m_ofn.nFileOffset); });
      runStep([&] { m_ofn.lpstrFileTitle = beforeNul(m_ofn.lpstrFileTitle); });
      runStep([&] { m_ofn.lpstrDefExt = fromOffset(m_ofn.lpstrFile, m_ofn.nFileExtension); });
    }
    runStep([&] {
      // The platform writes a description (empty here), a NUL and the pattern; keep the pattern.
      const QString buffer = m_ofn.lpstrCustomFilter.value();
      const qsizetype end = buffer.indexOf(kNul, 1);
      if (end < 1) failStep();
      m_ofn.lpstrCustomFilter = buffer.mid(1, end - 1);
    });
    return -1;
  }
  // The record goes back to blank; DialogMode and LastError are not part of it.
  m_ofn = {};
  return 0;
}

}  // namespace ferrule::ui
