#include "mpq/mpq_archive_verifier.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "mpq/mpq_format.h"
#include "mpq/mpq_reader.h"

namespace ferrule::mpq {
namespace {

// How much of a file is read back in one piece: a large file's pieces are read back on every thread at
// once. Small enough that a piece's stored bytes and what they decode to are still in the core's own
// cache when its CRC-32 is taken: with pieces of 1 MiB the check cost a few percent more of the
// conversion's time.
constexpr std::uint64_t kStretch = std::uint64_t{32} << 10;
// The most bytes of small files, each of a single piece, read back with one read.
constexpr std::uint64_t kReadTogether = std::uint64_t{1} << 20;
// The most bytes between two small files read back at once: those of no file, read along.
constexpr std::uint64_t kGap = std::uint64_t{4} << 10;

using Result = VerifyOutcome::Result;

// Waits for the tasks handed to the pool, however each of them ends.
class TaskJoin {
 public:
  void started() {
    const std::lock_guard lock(m_mutex);
    ++m_running;
  }
  void ended() {
    // Told with the lock held, so that the waiting thread cannot go on, and this object go away, before
    // the telling is over.
    const std::lock_guard lock(m_mutex);
    --m_running;
    m_ended.notify_all();
  }
  void waitForAll() {
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [this] { return m_running == 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ended;
  std::size_t m_running = 0;
};

// The files read back, a stretch of sectors at a time, by as many threads as take part.
class FileReadBack {
 public:
  FileReadBack(const MpqReader& reader, const MeantContents& meant, std::stop_token stop)
      : m_reader(reader), m_meant(meant), m_stop(std::move(stop)) {
    // Every file is read back in stretches of whole sectors, and the stretches of all files, in archive
    // order, are shared among the threads, each taking the next one not yet taken: a large file is read
    // back on every thread, and many small ones cost no more than their reading. Each stretch keeps its
    // CRC-32; a file's are joined into one at the end.
    const std::size_t blocks = meant.files.size();
    const std::uint64_t sectorSize = reader.sectorSize();
    m_stretchSectors = std::max<std::uint64_t>(1, kStretch / sectorSize);
    m_stretchBytes = m_stretchSectors * sectorSize;
    m_firstStretch.assign(blocks + 1, 0);
    m_sharedOfBlock.assign(blocks, blocks);
    std::size_t sharedCount = 0;
    for (std::size_t block = 0; block < blocks; ++block) {
      const std::uint64_t stretches =
          std::max<std::uint64_t>(1, (meant.files[block].size + m_stretchBytes - 1) / m_stretchBytes);
      m_firstStretch[block + 1] = m_firstStretch[block] + static_cast<std::size_t>(stretches);
      if (stretches > 1) m_sharedOfBlock[block] = sharedCount++;
    }
    m_stretchCrc.assign(stretchCount(), 0);
    m_shared = std::make_unique<SharedFile[]>(sharedCount);
    m_firstBad = blocks;
  }

  std::size_t stretchCount() const { return m_firstStretch.back(); }

  // Tells every thread to stop reading back: one of them threw.
  void abandon() { m_abandoned = true; }

  // Reads back stretches until none is left, a file before them failed or the stop is requested; with
  // `bytesChecked`, tells it of the bytes all threads have read back after each stretch.
  void run(const BytesChecked* bytesChecked) {
    MpqReader::Scratch scratch;
    std::vector<std::uint8_t> bytes;
    MpqReader::FoundFile own;
    std::size_t block = 0;
    std::size_t next = 0;
    std::size_t claimedEnd = 0;
    const std::size_t blocks = m_meant.files.size();
    while (next < claimedEnd || claimStretches(next, claimedEnd, scratch)) {
      const std::size_t stretch = next++;
      while (m_firstStretch[block + 1] <= stretch) ++block;
      if (block >= m_firstBad) return;
      // A large file read back stops within a stretch of the stop, or of another thread's failure.
      if (m_stop.stop_requested() || m_abandoned.load(std::memory_order_relaxed)) return;
      const std::uint64_t size = m_meant.files[block].size;
      const auto find = [&](MpqReader::FoundFile& file, MpqReader::Scratch* wholeBlockInto) {
        const ReadStatus status = m_reader.find(m_meant.nameOf(block), size, file, wholeBlockInto);
        return status == ReadStatus::Ok && file.block.fileSize == size ? status : ReadStatus::NotFound;
      };
      const MpqReader::FoundFile* file = &own;
      ReadStatus found = ReadStatus::Ok;
      if (m_sharedOfBlock[block] < blocks) {
        // A file of several stretches is found, with its sector table, once, by whichever thread comes
        // first.
        SharedFile& one = m_shared[m_sharedOfBlock[block]];
        std::call_once(one.once, [&] { one.status = find(one.file, nullptr); });
        file = &one.file;
        found = one.status;
      } else {
        found = find(own, &scratch);  // one stretch: the whole file read at once
      }
      const std::uint64_t first = (stretch - m_firstStretch[block]) * m_stretchSectors;
      if (found != ReadStatus::Ok || (first >= file->sectorCount && size != 0)) {
        failAt(block);
        continue;
      }
      const std::uint64_t count = std::min(m_stretchSectors, file->sectorCount - first);
      const std::uint64_t sectorSize = m_reader.sectorSize();
      const auto length = static_cast<std::size_t>(std::min(count * sectorSize, size - first * sectorSize));
      // Grown only, never cleared: every byte of `read` is written before it is looked at.
      if (bytes.size() < length) bytes.resize(std::max(length, static_cast<std::size_t>(m_stretchBytes)));
      const std::span<std::uint8_t> read = std::span(bytes).first(length);
      if (m_reader.readSectors(*file, first, count, read, scratch).status != ReadStatus::Ok) {
        failAt(block);
        continue;
      }
      m_stretchCrc[stretch] = static_cast<std::uint32_t>(libdeflate_crc32(0, read.data(), read.size()));
      const std::uint64_t done = m_bytesChecked.fetch_add(length) + length;
      if (bytesChecked != nullptr && *bytesChecked) (*bytesChecked)(done);
    }
  }

  // Once every thread is done: the first file that did not read back as added, or the file count when
  // none. Every stretch of the files before the first that failed was read: the first whose bytes do
  // not give the CRC-32 may come before it.
  std::size_t firstDiffering() const {
    std::size_t bad = m_firstBad;
    for (std::size_t block = 0; block < bad; ++block) {
      std::uint32_t crc = m_stretchCrc[m_firstStretch[block]];
      for (std::size_t stretch = m_firstStretch[block] + 1; stretch < m_firstStretch[block + 1]; ++stretch) {
        const std::uint64_t begin = (stretch - m_firstStretch[block]) * m_stretchBytes;
        const std::uint64_t length = std::min(m_stretchBytes, m_meant.files[block].size - begin);
        crc = static_cast<std::uint32_t>(
            crc32_combine(crc, m_stretchCrc[stretch], static_cast<z_off_t>(length)));
      }
      if (crc != m_meant.files[block].crc32) bad = block;
    }
    return bad;
  }

 private:
  struct SharedFile {
    std::once_flag once;
    ReadStatus status = ReadStatus::Ok;
    MpqReader::FoundFile file;
  };

  void failAt(std::size_t block) {
    std::size_t seen = m_firstBad;
    while (block < seen && !m_firstBad.compare_exchange_weak(seen, block)) {
    }
  }

  // Takes the next stretches not yet taken into [first, end): one, or where it is the only one of a
  // small file, those of the small files that follow it closely in the archive too, up to kReadTogether
  // in all, which are then read at once (a read costs more than a small file's bytes). False when none
  // is left.
  bool claimStretches(std::size_t& first, std::size_t& end, MpqReader::Scratch& scratch) {
    const std::span<const BlockEntry> stored = m_reader.blocks();
    const std::size_t blocks = m_meant.files.size();
    std::size_t from = m_nextStretch.load();
    std::size_t to = 0;
    std::uint64_t begin = 0;
    std::uint64_t reach = 0;
    do {
      if (from >= stretchCount()) return false;
      const auto block = static_cast<std::size_t>(
          std::upper_bound(m_firstStretch.begin(), m_firstStretch.end(), from) - m_firstStretch.begin() - 1);
      to = from + 1;
      if (m_sharedOfBlock[block] < blocks || block >= stored.size()) continue;
      begin = stored[block].offset;
      reach = begin + stored[block].storedSize;
      for (std::size_t next = block + 1;
           next < blocks && next < stored.size() && m_sharedOfBlock[next] == blocks; ++next) {
        const std::uint64_t at = stored[next].offset;
        const std::uint64_t stop = at + stored[next].storedSize;
        if (at < reach || at - reach > kGap || stop - begin > kReadTogether) break;
        reach = stop;
        to = m_firstStretch[next + 1];
      }
    } while (!m_nextStretch.compare_exchange_weak(from, to));
    first = from;
    end = to;
    if (to - from > 1) m_reader.readAhead(begin, reach - begin, scratch);  // else each is read on its own
    return true;
  }

  const MpqReader& m_reader;
  const MeantContents& m_meant;
  const std::stop_token m_stop;
  std::uint64_t m_stretchSectors = 1;
  std::uint64_t m_stretchBytes = 0;
  std::vector<std::size_t> m_firstStretch;   // per block, and one past the last
  std::vector<std::size_t> m_sharedOfBlock;  // the SharedFile of a file of several stretches
  std::vector<std::uint32_t> m_stretchCrc;
  std::unique_ptr<SharedFile[]> m_shared;
  std::atomic<std::size_t> m_nextStretch = 0;
  std::atomic<std::size_t> m_firstBad = 0;
  std::atomic<std::uint64_t> m_bytesChecked = 0;
  std::atomic<bool> m_abandoned = false;
};

// Runs `readBack` on the calling thread and on as many of the pool's threads as there are other
// stretches, the pool's threads less one, so that as many threads read back as compressed. Whatever a
// thread of the pool throws is kept for the calling thread, once all are done.
void readBackOnThreads(FileReadBack& readBack, WorkerPool& pool, const BytesChecked& bytesChecked) {
  TaskJoin join;
  std::mutex failureMutex;
  std::exception_ptr failure;
  const auto keep = [&](std::exception_ptr thrown) {
    readBack.abandon();
    const std::lock_guard lock(failureMutex);
    if (!failure) failure = std::move(thrown);
  };
  const std::size_t stretches = readBack.stretchCount();
  const std::size_t helpers =
      std::min<std::size_t>(pool.threadCount() - 1, stretches > 0 ? stretches - 1 : 0);
  try {
    for (std::size_t i = 0; i < helpers; ++i) {
      join.started();
      try {
        pool.submit([&](unsigned) {
          try {
            readBack.run(nullptr);
          } catch (...) {
            keep(std::current_exception());
          }
          join.ended();
        });
      } catch (...) {
        join.ended();
        throw;
      }
    }
    readBack.run(&bytesChecked);
  } catch (...) {
    keep(std::current_exception());
  }
  join.waitForAll();
  if (failure) std::rethrow_exception(failure);
}

// Whether the archive's file `name` reads back as exactly `expected`, its stated size included.
bool readsBackAs(const MpqReader& reader, std::string_view name, std::span<const std::uint8_t> expected,
                 const std::stop_token& stop) {
  const ReadResult read = reader.read(name, expected.size(), stop);
  return read.status == ReadStatus::Ok && std::ranges::equal(read.bytes, expected);
}

VerifyOutcome verifyOrThrow(const ArchiveBytes& archive, const MeantContents& meant, WorkerPool& pool,
                            const std::stop_token& stop, const BytesChecked& bytesChecked) {
  if (bytesChecked) bytesChecked(0);
  MpqReader reader;
  if (reader.open(archive) != ReadStatus::Ok) {
    switch (reader.failedPart()) {
      case ArchivePart::Header:
        return {Result::Header};
      case ArchivePart::HashTable:
        return {Result::HashTable};
      case ArchivePart::BlockTable:
        return {Result::BlockTable};
    }
  }
  const std::size_t ownFiles = (meant.listFile ? 1 : 0) + (meant.attributes ? 1 : 0);
  if (reader.blocks().size() != meant.files.size() + ownFiles) return {Result::BlockTable};
  FileReadBack files(reader, meant, stop);
  readBackOnThreads(files, pool, bytesChecked);
  // The stop is never withdrawn: requested now, it is what ended the threads early.
  if (stop.stop_requested()) return {Result::Stopped};
  if (const std::size_t bad = files.firstDiffering(); bad < meant.files.size()) return {Result::File, bad};
  // A stop requested while the archive's own files are read cuts them short: told as the stop.
  if (meant.listFile) {
    const std::string_view text = *meant.listFile;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (!readsBackAs(reader, kListFileName, std::span(bytes, text.size()), stop))
      return {stop.stop_requested() ? Result::Stopped : Result::ListFile};
  }
  if (meant.attributes) {
    if (meant.attributes->empty() || !readsBackAs(reader, kAttributesName, *meant.attributes, stop))
      return {stop.stop_requested() ? Result::Stopped : Result::Attributes};
  }
  return {};
}

}  // namespace

VerifyOutcome verifyArchive(const ArchiveBytes& archive, const MeantContents& meant, WorkerPool& pool,
                            std::stop_token stop, const BytesChecked& bytesChecked) {
  try {
    return verifyOrThrow(archive, meant, pool, stop, bytesChecked);
  } catch (const std::bad_alloc&) {
    return {Result::OutOfMemory};
  }
}

}  // namespace ferrule::mpq
