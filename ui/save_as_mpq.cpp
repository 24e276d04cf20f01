// The Save as MPQ command of Form1: the Click event of Command1.
#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <span>
#include <thread>

#include "busy_scope.h"
#include "ferrule/convert.h"
#include "ferrule/file_exists.h"
#include "ferrule/file_source.h"
#include "ferrule/system_reason.h"
#include "ferrule/target_name.h"
#include "ferrule/thread_start.h"
#include "ferrule/whole_file.h"
#include "file_dialog.h"
#include "form1.h"
#include "frontend/conversion_progress.h"
#include "frontend/conversion_report.h"
#include "frontend/front_end_texts.h"
#include "frontend/printable_name.h"
#include "u16_text.h"

namespace ferrule::ui {
namespace {

using namespace Qt::StringLiterals;

// How many skipped entries the result box names before it only counts the rest.
constexpr std::size_t kSkippedShown = 10;

const QString kWarning = u"WARNING:"_s;
const QString kError = u"ERROR:"_s;
const QString kLineBreak = u"\r\n"_s;
const QString kReadBackLine = u"Every file was read back from the archive as written."_s;

// An entry name as a line of the box can show it.
QString printableName(const std::u16string& name) { return fromU16(frontend::printableName(name)); }

// One skipped entry as a line of the result: its name and why it was not added.
QString skippedLine(const convert::SkippedEntry& entry) {
  QString line = printableName(entry.entryName) + u": "_s + QString::fromUtf8(convert::describe(entry));
  if (!entry.clashesWith.empty()) line += u": "_s + printableName(entry.clashesWith);
  return line;
}

// Every skipped entry, one line each, for the result box's details.
QString skippedDetails(const convert::BuildOutcome& outcome) {
  QStringList lines;
  lines.reserve(qsizetype(outcome.skipped.size()));
  for (const convert::SkippedEntry& entry : outcome.skipped) lines << skippedLine(entry);
  return lines.join(u'\n');
}

// "Format: starcraft (StarCraft, Brood War, Warcraft II BNE)"
QString formatLine(convert::GameFormat format) {
  const convert::GameFormatName& name = convert::gameFormatName(format);
  return u"Format: "_s + QString::fromUtf8(name.name.data(), qsizetype(name.name.size())) + u" ("_s +
         QString::fromUtf8(name.games.data(), qsizetype(name.games.size())) + u')';
}

// With `verified`, a last line says that the archive was read back, every file checked, before it took
// its name.
QString successText(const convert::BuildOutcome& outcome, const std::u16string& mpqPath,
                    convert::GameFormat format, bool verified) {
  QString text = QString::number(outcome.filesAdded) + u" files were added to"_s + kLineBreak +
                 fromU16(mpqPath) + kLineBreak + formatLine(format);
  if (!outcome.mapHeaderNote.empty()) {
    text += kLineBreak + u"Warning: "_s + QString::fromStdString(outcome.mapHeaderNote);
  }
  for (const std::string& warning : frontend::placementWarnings(outcome)) {
    text += kLineBreak + u"Warning: "_s + QString::fromStdString(warning);
  }
  if (verified) text += kLineBreak + kReadBackLine;
  if (outcome.skipped.empty()) return text;
  text += kLineBreak + kLineBreak + u"Files not added: "_s + QString::number(outcome.skipped.size());
  const std::size_t shown = std::min(outcome.skipped.size(), kSkippedShown);
  for (std::size_t i = 0; i < shown; ++i) {
    text += kLineBreak + skippedLine(outcome.skipped[i]);
  }
  if (outcome.skipped.size() > shown) {
    text += kLineBreak + u"and "_s + QString::number(outcome.skipped.size() - shown) + u" more"_s;
  }
  return text;
}

QString cancelledText(const std::u16string& mpqPath) {
  return u"The conversion was cancelled: nothing was written."_s + kLineBreak + fromU16(mpqPath) +
         kLineBreak + u"Any earlier file there is unchanged."_s;
}

// The system's reason for a failure at the target and what to do about it, as the box's last line;
// empty when the failure was not the system's.
QString reasonLine(int systemError) {
  if (systemError == 0) return {};
  return kLineBreak + QString::fromStdString(platform::systemReason(systemError)) + u". "_s +
         QString::fromStdString(platform::remedyFor(systemError));
}

// What the boxes call the input: "ZIP file" or "folder".
QString inputNoun(bool folder) { return folder ? u"folder"_s : u"ZIP file"_s; }

QString failureText(const convert::BuildOutcome& outcome, const std::u16string& zipPath, bool folder,
                    const std::u16string& mpqPath, const convert::ArchiveFormat& format,
                    std::int32_t fileCount) {
  const QString input = inputNoun(folder);
  switch (*outcome.error) {
    case convert::BuildError::ZipGone:
      return u"The "_s + input + u" is no longer there:"_s + kLineBreak + fromU16(zipPath);
    case convert::BuildError::ZipUnreadable:
      return u"The "_s + input + u" could not be read:"_s + kLineBreak + fromU16(zipPath) +
             reasonLine(outcome.systemError);
    case convert::BuildError::ArchiveNotCreated:
      return u"The MPQ archive could not be created:"_s + kLineBreak + fromU16(mpqPath) +
             reasonLine(outcome.systemError);
    case convert::BuildError::ArchiveExists:
      return u"Another file appeared at the MPQ path while the archive was built:"_s + kLineBreak +
             fromU16(mpqPath) + kLineBreak +
             u"It was left as it was. Choose another name, or save again to be asked about replacing it."_s;
    case convert::BuildError::OutOfMemory:
      return u"There was not enough memory to convert the "_s + input + u':' + kLineBreak + fromU16(zipPath) +
             kLineBreak + u"Any earlier file there is unchanged."_s;
    case convert::BuildError::TooManyFiles:
      return u"The "_s + input + u" holds too many files for one archive of this format:"_s + kLineBreak +
             fromU16(zipPath) + kLineBreak + formatLine(format.game) + kLineBreak +
             QString::fromStdString(convert::tooManyFilesText(format, fileCount)) + u'.' + kLineBreak +
             u"No archive was made."_s;
    case convert::BuildError::NotVerified:
      return u"The archive did not read back as written:"_s + kLineBreak + fromU16(mpqPath) + kLineBreak +
             u"The first file that differed: "_s + fromU16(outcome.notVerified) + kLineBreak +
             u"It was not put in place. Any earlier file there is unchanged."_s;
    case convert::BuildError::Cancelled:
      return cancelledText(mpqPath);
    case convert::BuildError::Internal:
      return u"The conversion failed inside the program:"_s + kLineBreak + fromU16(mpqPath) + kLineBreak +
             QString::fromStdString(outcome.internalError) + kLineBreak +
             u"Any earlier file there is unchanged."_s;
    case convert::BuildError::SourceChanged:
      return u"A file changed while it was read:"_s + kLineBreak + fromU16(outcome.changedFile) + kLineBreak +
             u"The archive was not written. Any earlier file there is unchanged."_s;
    case convert::BuildError::ArchiveNotWritten:
      break;
  }
  return u"The MPQ archive could not be written completely:"_s + kLineBreak + fromU16(mpqPath) + kLineBreak +
         u"Any earlier file there is unchanged."_s + reasonLine(outcome.systemError);
}

// Why a name the user chose cannot be taken, the name, and what to do instead.
QString nameRefusedText(const QString& why, const std::u16string& path) {
  return why + u':' + kLineBreak + fromU16(path) + kLineBreak + u"Choose another name."_s;
}

// The name proposed for the report of the archive named `name`: ".json" in place of a trailing ".mpq"
// (in any case), or after any other name.
std::u16string reportNameFor(std::u16string name) {
  constexpr std::u16string_view kMpq = u".mpq";
  if (name.size() > kMpq.size() &&
      fromU16(name.substr(name.size() - kMpq.size())).compare(u".mpq"_s, Qt::CaseInsensitive) == 0) {
    name.resize(name.size() - kMpq.size());
  }
  return name + u".json";
}

}  // namespace

void Form1::command1Click() {
  m_mpqPath = askMpqPath();
  if (m_mpqPath.empty()) {
    showBox(u"You've canceled the saving"_s, kWarning);
    return;
  }
  // Asked before the overwrite question: no answer makes it right to turn the ZIP (or the folder) into
  // its own archive.
  if (platform::sameFile(m_mpqPath, m_zipPath)) {
    showBox(nameRefusedText(m_folderSource ? u"The MPQ archive would replace its own folder"_s
                                           : u"The MPQ archive would replace its own ZIP"_s,
                            m_mpqPath),
            kError);
    return;
  }
  bool mayReplace = false;
  if (platform::FileExists(m_mpqPath)) {
    if (showBox(u"File already exists, overwrite?"_s, kWarning, MessageStyle::YesNo) != MessageAnswer::Yes) {
      showBox(u"You've chosen not to overwrite"_s, kWarning);
      return;
    }
    // The file is not deleted here: the build replaces it only once the new archive is complete.
    mayReplace = true;
  }
  if (m_folderSource && !listFolderAgain()) return;
  convertToMpq(mayReplace);
}

bool Form1::listFolderAgain() {
  convert::FolderListing listing;
  {
    BusyScope busy;
    listing = convert::listFolder(m_zipPath);
  }
  if (listing.error != convert::FolderListError::None) {
    // The front ends' reason is a phrase after a colon; on a line of its own it is a sentence.
    QString reason =
        QString::fromStdString(frontend::folderNotOpenedText(listing.error, listing.systemError));
    if (!reason.isEmpty()) reason[0] = reason[0].toUpper();
    showBox(
        u"The folder could not be opened:"_s + kLineBreak + fromU16(m_zipPath) + kLineBreak + reason + u'.',
        kError);
    return false;
  }
  m_folderSource = std::move(listing.source);
  m_fileCount = frontend::listedFileCount(*m_folderSource);
  showFileCount(frontend::InputKind::Folder);
  return true;
}

std::u16string Form1::askMpqPath() {
  // The name both front ends propose, beside the ZIP or the folder. A folder with no name of its own
  // ("/") gets none, and the dialog opens in it.
  const std::u16string proposed = m_folderSource
                                      ? convert::ProposedArchivePathForFolder(m_zipPath, m_gameFormat)
                                      : convert::ProposedMpqPath(m_zipPath, m_gameFormat);
  std::u16string folder = proposed.empty()                              ? m_zipPath
                          : proposed.find(u'/') == std::u16string::npos ? std::u16string()
                                                                        : convert::FolderPart(proposed);
  // An input in the root folder has no folder part; its dialog still opens in the root.
  if (folder.empty() && proposed.starts_with(u'/')) folder.assign(1, u'/');

  const QString chosen = chooseFile(
      kDialogModeSaveAs, fromU16(convert::FileNamePart(proposed)), fromU16(folder),
      m_gameFormat == convert::GameFormat::War3Map
          ? u"Warcraft III Maps (*.w3x;*.w3m)|*.w3x;*.w3m|MPQ Files (*.mpq)|*.mpq|All Files (*.*)|*.*"_s
          : u"MPQ Files (*.mpq)|*.mpq|All Files (*.*)|*.*"_s,
      u"Save as MPQ File"_s);
  return chosen.toStdU16String();
}

void Form1::convertToMpq(bool mayReplace) {
  // How often the bar and the time left are painted, whether or not the build reports anything.
  constexpr int kRepaintEveryMs = 50;
  convert::BuildOutcome outcome;
  convert::BuildSettings settings = m_buildSettings;
  settings.format.game = m_gameFormat;
  {
    BusyScope busy(
        [this](QObject* watched, QEvent* event) { return reachesWhileConverting(watched, event); });
    m_stop = std::stop_source();
    settings.stop = m_stop.get_token();
    // A check the settings carry comes first; the window's own wait for an answer comes last.
    settings.mayTakeName = [this, first = std::move(settings.mayTakeName)] {
      return (!first || first()) && mayTakeName();
    };
    m_bytesReported = convert::Progress{};
    m_takingName = false;
    m_overall = std::make_unique<frontend::ConversionProgress>(settings.verify);
    m_conversionClock.start();
    m_converting = true;
    showProgressRow(true);

    QEventLoop loop;
    QTimer ticker;
    ticker.setInterval(kRepaintEveryMs);
    connect(&ticker, &QTimer::timeout, this, &Form1::showBytesDone);
    ticker.start();
    // The build runs on its own thread; this one keeps the window alive and hears of Cancel. Each status
    // of Label3 is shown before the build goes on, so none is passed over; the bytes are only counted
    // here and shown by the ticker. The thread starts as every thread of the program does; one that
    // cannot start is a lack of memory, told as such, and nothing is built.
    std::jthread builder;
    try {
      builder = platform::startThread([&] {
        try {
          outcome = convert::BuildMpqArchive({
              .source = m_folderSource.get(),
              .zipPath = m_zipPath,
              .fileEntries = m_fileEntries,
              .mpqPath = m_mpqPath,
              .mayReplace = mayReplace,
              .level = frontend::kCompressionLevel,
              .progress =
                  [this](const convert::Progress& progress) {
                    {
                      const std::lock_guard lock(m_buildLock);
                      m_bytesReported.stage = progress.stage;
                      m_bytesReported.bytesDone = progress.bytesDone;
                      m_bytesReported.bytesToDo = progress.bytesToDo;
                    }
                    if (progress.bytesOnly) return;
                    QMetaObject::invokeMethod(
                        this, [this, &progress] { showProgress(progress); }, Qt::BlockingQueuedConnection);
                  },
              .settings = settings,
          });
        } catch (const std::bad_alloc&) {
          // The request's copies of the paths and the settings found no memory; no build began.
          outcome = convert::BuildOutcome{};
          outcome.error = convert::BuildError::OutOfMemory;
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
      });
    } catch (const std::bad_alloc&) {
      outcome.error = convert::BuildError::OutOfMemory;
    }
    if (builder.joinable()) {
      loop.exec();
      builder.join();
    }
    ticker.stop();
    m_converting = false;
    showProgressRow(false);
  }
  frontend::ConversionReport report;
  report.zipPath = m_zipPath;
  report.mpqPath = m_mpqPath;
  report.format = settings.format;
  report.verify = settings.verify;
  report.status = frontend::conversionStatus(outcome.result(), outcome.skipped.size());
  report.fileEntries = m_folderSource ? nullptr : &m_fileEntries;
  report.source = m_folderSource.get();
  report.outcome = &outcome;
  const BoxAction saveReportAction{u"&Save Report..."_s, [this, &report] { return saveReport(report); }};
  if (outcome.error == convert::BuildError::Cancelled) {
    showBox(cancelledText(m_mpqPath), kWarning);
  } else if (outcome.error) {
    showBox(
        failureText(outcome, m_zipPath, m_folderSource != nullptr, m_mpqPath, settings.format, m_fileCount),
        kError, MessageStyle::Ok, {}, saveReportAction);
  } else {
    showBox(successText(outcome, m_mpqPath, m_gameFormat, settings.verify), u"SUCESS!!"_s, MessageStyle::Ok,
            skippedDetails(outcome), saveReportAction);
  }
  // The user closed the window while the archive was built and agreed to stop it.
  if (m_closeWhenConverted) {
    m_closeWhenConverted = false;
    close();
  }
}

QString Form1::saveReport(const frontend::ConversionReport& report) {
  std::u16string folder = convert::FolderPart(m_mpqPath);
  if (folder.empty() && m_mpqPath.starts_with(u'/')) folder.assign(1, u'/');
  const std::u16string path =
      chooseFile(kDialogModeSaveAs, fromU16(reportNameFor(convert::FileNamePart(m_mpqPath))), fromU16(folder),
                 u"JSON Files (*.json)|*.json|All Files (*.*)|*.*"_s, u"Save Report"_s)
          .toStdU16String();
  if (path.empty()) return {};
  if (platform::samePath(path, m_zipPath) || platform::samePath(path, m_mpqPath)) {
    showBox(nameRefusedText(u"The report would replace the ZIP or the archive"_s, path), kError);
    return {};
  }
  bool mayReplace = false;
  if (platform::FileExists(path)) {
    if (showBox(u"File already exists, overwrite?"_s, kWarning, MessageStyle::YesNo) != MessageAnswer::Yes)
      return {};
    mayReplace = true;
  }
  int error = ENOMEM;
  try {
    std::string conversion;
    frontend::appendConversionJson(conversion, report);
    error = platform::writeWholeFile(path, frontend::reportJson(std::span(&conversion, 1), report.status),
                                     mayReplace);
  } catch (const std::bad_alloc&) {
  }
  if (error != 0) {
    return u"The report could not be written:"_s + kLineBreak + fromU16(path) + kLineBreak +
           u"Any earlier file there is unchanged."_s + reasonLine(error);
  }
  return u"The report was written to:"_s + kLineBreak + fromU16(path);
}

}  // namespace ferrule::ui
