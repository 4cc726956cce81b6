/*
 * Reads regions of an already opened package through three routes that give the same bytes and the
 * same outcome. Short regions go through stdio in the caller's thread; long ones bypass the FILE's
 * buffer and use its descriptor with explicit offsets, either through a two-buffer reader thread
 * that keeps the order or through two lanes that don't. In each route a file that ends early gives
 * false, while a system error travels as an errno value to ThrowReadError in the calling thread.
 * Helper threads are joined before a call returns or throws, so the file need only stay open
 * during the call.
 */
#include "package/PackageFile.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <exception>
#include <thread>

#include "common/NativeFile.h"

namespace tavro::package_file {

// `size` is written only on success; after a null return the caller's value is unchanged.
FilePtr OpenForReading(const std::string& path, uint64_t& size)
{
    // Read-only, binary, not inherited, and never waiting for a writer: only
    // regular files go any further.
    uint64_t found = 0;
    const int fd = native::OpenRegularForReading(native::PathFromUtf8(path), found);
    if (fd < 0)
        return nullptr;
#ifdef _WIN32
    FilePtr file(::_fdopen(fd, "rb"));
#else
    FilePtr file(::fdopen(fd, "rb"));
#endif
    if (!file) {
        // The FILE takes over the descriptor only when fdopen succeeds, so on failure it must be
        // closed here or it would leak.
        native::CloseDescriptor(fd);
        return nullptr;
    }
    size = found;
    return file;
}

bool SeekTo(std::FILE* file, uint64_t offset)
{
    return native::Seek(file, offset);
}

void ThrowReadError(const char* what)
{
    // errno can still be 0 after a stdio failure; EIO then keeps the exception from carrying a
    // code that means success.
    throw std::system_error(errno ? errno : EIO, std::generic_category(), what);
}

bool ReadAt(std::FILE* file, uint64_t offset, uint8_t* buffer, size_t length)
{
    if (!SeekTo(file, offset))
        ThrowReadError("seek in package");
    if (std::fread(buffer, 1, length, file) == length)
        return true;
    // A short fread means either end of file or an error, and only ferror tells them apart.
    if (std::ferror(file))
        ThrowReadError("read package");
    return false;
}

namespace {

// Below this a region is read in the caller's thread: starting a reader
// costs more than it saves.
constexpr uint64_t kReadAheadFrom = 4 * kChunkSize;

bool ForEachChunkInline(std::FILE* file, uint64_t offset, uint64_t length, const ChunkConsumer& consume)
{
    if (!SeekTo(file, offset))
        ThrowReadError("seek in package");
    // A region shorter than a chunk gets a buffer of just its own size.
    std::vector<uint8_t> buffer(length < kChunkSize ? static_cast<size_t>(length) : kChunkSize);
    while (length > 0) {
        const size_t wanted = length < kChunkSize ? static_cast<size_t>(length) : kChunkSize;
        const size_t got = std::fread(buffer.data(), 1, wanted, file);
        if (got != wanted) {
            if (std::ferror(file))
                ThrowReadError("read package");
            return false;
        }
        consume(buffer.data(), got);
        length -= got;
    }
    return true;
}

// Fills `count` bytes at `offset`, or fewer at the end of the file; -1 with
// errno set on a read error.
long long ReadFully(int fd, uint8_t* buffer, size_t count, uint64_t offset)
{
    // One read may return less than asked, so the rest is requested again: if 262144 bytes are
    // wanted and 100000 arrive, the next call asks for 162144 at offset + 100000. Only a result of
    // 0 counts as the end of the file.
    size_t done = 0;
    while (done < count) {
        const long long got = native::ReadAt(fd, buffer + done, count - done, offset + done);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<long long>(done);
}

// Two buffers: the reader fills one while the caller consumes the other.
class ReadAhead {
public:
    ReadAhead(int fd, uint64_t offset, uint64_t length) : m_fd(fd), m_offset(offset), m_length(length)
    {
        // Both buffers must have their full size before the thread starts, since it writes to them
        // at once.
        for (Slot& slot : m_slots)
            slot.bytes.resize(kChunkSize);
        m_reader = std::thread([this] { ReadAll(); });
    }

    ~ReadAhead()
    {
        {
            // The flag changes under the mutex so that the reader cannot miss it between testing
            // its condition and going to sleep. This also runs when `consume` throws or the file
            // ends early, and the join keeps the slots alive until the reader has left them.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_reader.join();
    }

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    bool Consume(const ChunkConsumer& consume)
    {
        // ReadAll steps through the same `done` and `index` values, so both sides agree on which
        // slot holds which piece without passing positions.
        for (uint64_t done = 0, index = 0; done < m_length; ++index) {
            Slot& slot = m_slots[index % 2];
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return slot.full; });
            }
            const size_t wanted = Wanted(done);
            // While `full` is set the slot belongs to this side, so its fields are read without
            // the lock.
            if (slot.got < 0) {
                // errno is separate in each thread, so the reader's value is carried over in the
                // slot.
                errno = slot.error;
                ThrowReadError("read package");
            }
            if (static_cast<size_t>(slot.got) != wanted)
                return false;
            consume(slot.bytes.data(), wanted);
            done += wanted;
            {
                std::lock_guard lock(m_mutex);
                // Released only after `consume` has returned, because from here on the reader may
                // overwrite the bytes.
                slot.full = false;
            }
            m_changed.notify_all();
        }
        return true;
    }

private:
    struct Slot {
        std::vector<uint8_t> bytes;
        long long got = 0;
        int error = 0;
        bool full = false;
    };

    // For a region of 1100000 bytes this gives 262144 four times, then 51424.
    size_t Wanted(uint64_t done) const
    {
        return m_length - done < kChunkSize ? static_cast<size_t>(m_length - done) : kChunkSize;
    }

    void ReadAll()
    {
        for (uint64_t done = 0, index = 0; done < m_length; ++index) {
            Slot& slot = m_slots[index % 2];
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || !slot.full; });
                if (m_stop)
                    return;
            }
            const size_t wanted = Wanted(done);
            const long long got = ReadFully(m_fd, slot.bytes.data(), wanted, m_offset + done);
            // Saved before the mutex is touched, as later calls may change errno; it has meaning
            // only when `got` is negative.
            const int error = errno;
            {
                std::lock_guard lock(m_mutex);
                slot.got = got;
                slot.error = error;
                slot.full = true;
            }
            m_changed.notify_all();
            if (got != static_cast<long long>(wanted))
                return;  // the end of the file or an error: the caller stops there too
            done += wanted;
        }
    }

    const int m_fd;
    const uint64_t m_offset;
    const uint64_t m_length;
    Slot m_slots[2];
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    std::thread m_reader;
};

} // namespace

bool ForEachChunk(std::FILE* file, uint64_t offset, uint64_t length, const ChunkConsumer& consume)
{
    // An empty region succeeds without calling `consume`, even when its offset lies past the end
    // of the file.
    if (length == 0)
        return true;
    if (length < kReadAheadFrom)
        return ForEachChunkInline(file, offset, length, consume);
    ReadAhead reader(::fileno(file), offset, length);
    return reader.Consume(consume);
}

namespace {

// One lane of ForEachChunkInAnyOrder: reads its range in chunks and hands each on.
struct Lane {
    // Each lane writes only its own record, so no lock is needed; the results are read after the
    // join.
    bool whole = true;
    int error = 0;
    std::exception_ptr failure;

    void Run(int fd, int lane, uint64_t offset, uint64_t length, const LaneConsumer& consume)
    {
        // An exception leaving the second thread would end the process, and one leaving lane 0
        // would skip the join, so both are kept for the caller to rethrow.
        try {
            std::vector<uint8_t> buffer(kChunkSize);
            for (uint64_t done = 0; done < length;) {
                const size_t wanted = length - done < kChunkSize ? static_cast<size_t>(length - done) : kChunkSize;
                const long long got = ReadFully(fd, buffer.data(), wanted, offset + done);
                if (got < 0) {
                    error = errno;
                    return;
                }
                if (static_cast<size_t>(got) != wanted) {
                    whole = false;
                    return;
                }
                consume(lane, buffer.data(), wanted);
                done += wanted;
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
};

} // namespace

uint64_t FirstLaneLength(uint64_t length)
{
    // From 1 MiB up the result is always less than `length`: 1100000 gives 550000, rounded up to
    // 786432, which leaves 313568 for lane 1.
    if (length < kReadAheadFrom)
        return length;
    // The first half ends on a chunk boundary, so both halves read whole chunks.
    return (length / 2 + kChunkSize - 1) / kChunkSize * kChunkSize;
}

bool ForEachChunkInAnyOrder(std::FILE* file, uint64_t offset, uint64_t length, const LaneConsumer& consume)
{
    const uint64_t first = FirstLaneLength(length);
    if (first == length)
        return ForEachChunk(file, offset, length,
                            [&consume](const uint8_t* bytes, size_t count) { consume(0, bytes, count); });
    const int fd = ::fileno(file);
    Lane lanes[2];
    // From here `consume` runs in two threads at once, so whatever it changes must be kept apart
    // by lane number.
    std::thread second([&] { lanes[1].Run(fd, 1, offset + first, length - first, consume); });
    lanes[0].Run(fd, 0, offset, first, consume);
    second.join();
    // Failures come before the end-of-file result, and lane 0 is looked at first, so when both
    // lanes fail the error from the earlier half is reported.
    for (const Lane& lane : lanes) {
        if (lane.failure)
            std::rethrow_exception(lane.failure);
        if (lane.error != 0) {
            errno = lane.error;
            ThrowReadError("read package");
        }
    }
    return lanes[0].whole && lanes[1].whole;
}

} // namespace tavro::package_file
