/*
 * Builds an MPQ archive through an ArchiveWriter and keeps the "(listfile)" text alongside it.
 * open checks the settings and creates the writer. add, or beginFile then addPiece then endFile
 * for one file at a time, checks each name before the writer sees it, and each accepted name is
 * appended as a CRLF line. close adds the list file as the last file, closes the writer with an
 * optional read-back and commit check, and turns the writer's state into a CloseOutcome. A null
 * m_writer means not open: every call then answers Closed or NotOpen.
 */
#include "mpq/mpq_archive_builder.h"

#include <algorithm>
#include <new>
#include <utility>

#include "mpq/mpq_worker_pool.h"
#include "platform/ascii_case.h"

namespace ferrule::mpq {
namespace {

bool isReservedName(std::string_view name) {
  // Compared ignoring ASCII case, so a name that differs from a reserved one only in letter case
  // is refused too.
  return std::ranges::any_of(kReservedNames, [name](std::string_view reserved) {
    return platform::equalIgnoringAsciiCase(name, reserved);
  });
}

}  // namespace

std::uint32_t ArchiveSettings::hashTableSlots() const {
  // Without an expected count, the size given is used as it stands.
  if (!expectedFiles) return hashTableSize;
  if (*expectedFiles > kMaxHashTableSize) return 0;  // no valid size, and no sum that wraps around
  // With one, the table must also hold the archive's own files, and the sum is formed in 64 bits.
  return smallestHashTableHolding(*expectedFiles + static_cast<std::uint64_t>(ownFileCount()));
}

ArchiveBuilder::~ArchiveBuilder() = default;

OpenOutcome ArchiveBuilder::open(std::unique_ptr<ArchiveSink> sink, const ArchiveSettings& settings) {
  // Any earlier writer, list text and block table are dropped first, so a failed open leaves the
  // builder closed.
  m_writer.reset();
  m_listFile.clear();
  m_blockTable.clear();
  if (!sink || !isValidHashTableSize(settings.hashTableSlots()) ||
      (settings.attributes & ~kAttributesAll) != 0 ||
      (settings.attributes != 0 && !isValidFileOptions(settings.attributesFile)) ||
      settings.leadingBytes.size() % 512 != 0) {
    return {OpenOutcome::Result::InvalidSettings, 0};
  }
  try {
    WriterOptions options;
    // A count of 0 asks for the default number of workers.
    options.workerThreads = settings.workerThreads == 0 ? defaultWorkerCount() : settings.workerThreads;
    options.maxArchiveSize = settings.maxArchiveSize;
    options.attributes = settings.attributes;
    options.attributesFile = settings.attributesFile;
    options.leadingBytes = settings.leadingBytes;
    options.stop = settings.stop;
    m_writer = ArchiveWriter::create(std::move(sink), settings.hashTableSlots(), options);
    if (!m_writer) {
      // The sink failed on the header's first bytes and is gone with the writer; it had no system
      // error to tell that the open could report apart from a failure to write.
      return {OpenOutcome::Result::Failed, 0};
    }
    m_writer->setSectorHandedOver(settings.sectorHandedOver);
  } catch (const std::bad_alloc&) {
    // Also a worker thread that could not start: the system had no room for it.
    return {OpenOutcome::Result::OutOfMemory, 0};
  }
  // Stored only once the writer exists, so the list-file rules in refusalOf follow this open.
  m_listFileOptions = settings.listFile;
  m_stop = settings.stop;
  return {};
}

// Fills in the detail a refusal carries: for a duplicate, the block index of the file already
// there (0 if the lookup finds none); for a failure, the writer's system error.
AddOutcome ArchiveBuilder::refusalWith(AddResult result, std::string_view name) const {
  AddOutcome outcome{result, 0, 0};
  if (result == AddResult::DuplicateName) {
    outcome.blockIndex = m_writer->blockIndexOf(name).value_or(0);
  } else if (result == AddResult::Failed) {
    outcome.systemError = m_writer->systemError();
  }
  return outcome;
}

std::optional<AddResult> ArchiveBuilder::refusalOfName(std::string_view name, bool listFile) {
  if (name.empty()) return AddResult::EmptyName;
  if (name.size() > kMaxNameLength) return AddResult::NameTooLong;
  // Reserved names and line breaks matter only when names are listed, because each name becomes
  // one CRLF-ended line of the list file and a line break would split it in two.
  if (listFile) {
    if (isReservedName(name)) return AddResult::ReservedName;
    if (name.find_first_of("\r\n") != std::string_view::npos) return AddResult::LineBreakInName;
  }
  return std::nullopt;
}

std::optional<AddOutcome> ArchiveBuilder::refusalOf(std::string_view name, std::uint64_t size,
                                                    const FileOptions& options) const {
  // Checks run in order: closed, then the name, then the writer's own checks of size and options.
  if (!m_writer) return AddOutcome{AddResult::Closed, 0, 0};
  if (const std::optional<AddResult> refused = refusalOfName(name, m_listFileOptions.has_value()))
    return AddOutcome{*refused, 0, 0};
  const AddResult result = m_writer->checkNewFile(size, name, options);
  if (result == AddResult::Added) return std::nullopt;
  return refusalWith(result, name);
}

AddOutcome ArchiveBuilder::add(std::string_view name, std::span<const std::uint8_t> bytes,
                               const FileOptions& options) {
  const AddOutcome begun = beginFile(name, bytes.size(), options);
  if (begun.result != AddResult::Added) return begun;
  if (const AddResult handed = addPiece(bytes); handed != AddResult::Added) {
    // The begun file is dropped so that the writer can take another file.
    abandonFile();
    return refusalWith(handed, name);
  }
  return endFile();
}

AddOutcome ArchiveBuilder::beginFile(std::string_view name, std::uint64_t size, const FileOptions& options) {
  // A second beginFile while a file is under way is refused before any other check.
  if (m_writer && m_writer->fileBegun()) return {AddResult::InvalidArguments, 0, 0};
  if (std::optional<AddOutcome> refused = refusalOf(name, size, options)) return *refused;
  try {
    // Room for the name's line first, so that a file added is never missing from the "(listfile)".
    if (m_listFileOptions) m_listFile.reserve(m_listFile.size() + name.size() + 2);
    m_begunName.assign(name);
  } catch (const std::bad_alloc&) {
    return {AddResult::OutOfMemory, 0, 0};
  }
  // The "(listfile)" written at close must still fit within the size limit, this file's line included:
  // a file that would crowd it out is refused as ArchiveFull.
  const LastFile listFile{m_listFile.size() + name.size() + 2, m_listFileOptions.value_or(FileOptions{})};
  const AddResult result = m_writer->beginFile(name, size, options, m_listFileOptions ? &listFile : nullptr);
  if (result != AddResult::Added) return refusalWith(result, name);
  // The index the new file was given; 0 if the lookup finds none.
  return {AddResult::Added, m_writer->blockIndexOf(name).value_or(0), 0};
}

AddResult ArchiveBuilder::addPiece(std::span<const std::uint8_t> bytes) {
  return m_writer ? m_writer->addPiece(bytes) : AddResult::Closed;
}

AddOutcome ArchiveBuilder::endFile(std::optional<std::uint64_t> fileTime) {
  if (!m_writer) return {AddResult::Closed, 0, 0};
  const AddResult result = m_writer->endFile(fileTime);
  if (result != AddResult::Added) return refusalWith(result, m_begunName);
  if (m_listFileOptions) {
    // Uses the room reserved in beginFile, and the name joins the list only after the writer has
    // accepted the whole file.
    m_listFile += m_begunName;
    m_listFile += "\r\n";
  }
  return {AddResult::Added, m_writer->blockIndexOf(m_begunName).value_or(0), 0};
}

int ArchiveBuilder::systemError() const { return m_writer ? m_writer->systemError() : 0; }

void ArchiveBuilder::abandonFile() {
  if (m_writer) m_writer->abandonFile();
}

CloseOutcome ArchiveBuilder::close(const ReadBack* readBack, const std::function<bool()>& mayCommit) {
  CloseOutcome outcome;
  if (!m_writer) {
    outcome.result = CloseOutcome::Result::NotOpen;
    return outcome;
  }
  // Moved out first, so the builder is closed whatever the outcome; the writer is destroyed when
  // close returns.
  std::unique_ptr<ArchiveWriter> writer = std::move(m_writer);
  const auto endedWith = [&outcome](CloseOutcome::Result result, int systemError = 0) {
    outcome.result = result;
    outcome.systemError = systemError;
    return outcome;
  };
  try {
    if (m_listFileOptions) {
      const FileOptions& options = *m_listFileOptions;
      outcome.listFile = writer->addFile(reinterpret_cast<const std::uint8_t*>(m_listFile.data()),
                                         m_listFile.size(), kListFileName, options);
      switch (outcome.listFile) {
        case AddResult::Added:
          break;
        case AddResult::OutOfMemory:
          return endedWith(CloseOutcome::Result::OutOfMemory);
        case AddResult::Stopped:
          return endedWith(CloseOutcome::Result::Stopped);
        case AddResult::CompressorFailed:
          return endedWith(CloseOutcome::Result::CompressorFailed);
        case AddResult::Failed:
          return endedWith(CloseOutcome::Result::Failed, writer->systemError());
        default:
          // Any other refusal of the list file, such as no room left, ends the close as
          // ListFileRefused.
          return endedWith(CloseOutcome::Result::ListFileRefused);
      }
    }
    ArchiveWriter::ArchiveCheck check;
    bool declined = false;  // mayCommit said no
    // Without a read-back or a commit question, the writer closes with an empty check.
    if (readBack != nullptr || mayCommit) {
      // The caller's word comes last, so that the archive it lets be committed is the one read back.
      check = [&](const ArchiveWriter::WrittenArchive& written) {
        if (readBack != nullptr) {
          MeantContents meant{readBack->files, readBack->nameOf, std::nullopt, written.attributes};
          if (m_listFileOptions) meant.listFile = m_listFile;
          outcome.readBack =
              verifyArchive(written.bytes, meant, written.pool, m_stop, readBack->bytesChecked);
          // A failed read-back returns before mayCommit is asked, so the caller is asked only
          // about an archive that passed.
          if (outcome.readBack->result != VerifyOutcome::Result::Passed) return false;
        }
        declined = mayCommit && !mayCommit();
        return !declined;
      };
    }
    if (!writer->close(check)) {
      // A declined commit counts first, then a failed read-back, then the writer's flags in this
      // order; what is left is a failure with the writer's system error.
      if (declined) return endedWith(CloseOutcome::Result::Stopped);
      if (writer->notVerified()) {
        switch (outcome.readBack->result) {
          case VerifyOutcome::Result::OutOfMemory:
            return endedWith(CloseOutcome::Result::OutOfMemory);
          case VerifyOutcome::Result::Stopped:
            return endedWith(CloseOutcome::Result::Stopped);
          default:
            return endedWith(CloseOutcome::Result::NotVerified);
        }
      }
      if (writer->stopped()) return endedWith(CloseOutcome::Result::Stopped);
      if (writer->compressorFailed()) return endedWith(CloseOutcome::Result::CompressorFailed);
      if (writer->ranOutOfMemory()) return endedWith(CloseOutcome::Result::OutOfMemory);
      return endedWith(CloseOutcome::Result::Failed, writer->systemError());
    }
  } catch (const std::bad_alloc&) {
    return endedWith(CloseOutcome::Result::OutOfMemory);
  }
  // The block table is kept only after a successful close.
  m_blockTable = writer->takeBlockTable();
  return outcome;
}

// Drops the writer without closing it; nothing is written for the tables or the header.
void ArchiveBuilder::abandon() { m_writer.reset(); }

}  // namespace ferrule::mpq
