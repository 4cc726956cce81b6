/*
 * Builds a package in a temporary file beside the target and renames it into place once it is
 * complete, so a failed run leaves an existing target as it was. WritePackage first checks that
 * the fields fit, then Write appends each part's configuration and data after the space kept for
 * the headers, collecting offsets, lengths and sums on the way. The headers depend on those
 * results, so they are sealed and written last. Failures inside are exceptions, which WritePackage
 * turns into false and a message.
 */
#include "package/PackageWriter.h"

#include "common/NativeFile.h"
#include "common/Wire.h"
#include "package/PackageFormat.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>


namespace tavro {

namespace fmt = package_format;

namespace {

// Returns the problem as text, or nothing when the text fits. A text may fill its field
// completely, with no zero byte after it: four characters are fine for a chip tag, five are not.
std::optional<std::string> CheckText(const std::string& what, const std::string& text, size_t size)
{
    if (text.size() > size)
        return what + " \"" + text + "\" is " + std::to_string(text.size()) + " bytes; at most " +
               std::to_string(size) + " fit";
    if (text.find('\0') != std::string::npos)
        return what + " contains a zero byte, which would end it early";
    return std::nullopt;
}

// Copies without a bounds check, so CheckText must have passed for this field. The bytes after a
// shorter text keep the zeros the header buffer started with.
void PutText(uint8_t* field, const std::string& text) { std::memcpy(field, text.data(), text.size()); }

// Owns the file being written under a temporary name; removes it unless the
// write completed and it was renamed into place.
class TemporaryOutput {
public:
    explicit TemporaryOutput(const std::filesystem::path& target) : m_target(target)
    {
        std::random_device random;
        for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
            // The temporary name extends the target's own path, so both lie in the same directory
            // and the final rename need not move data between file systems.
            m_path = target;
            m_path += ".tmp-" + std::to_string(random());
            // The package gets the permissions of any file the user creates,
            // not those of a private temporary.
            m_fd = native::CreateNewForWriting(m_path);
            // Only a name that is already taken is worth another random number; other errors would
            // repeat, so they end the loop at once.
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
        if (m_fd < 0)
            throw std::runtime_error("cannot create " + m_path.string() + ": " + std::strerror(errno));
    }
    ~TemporaryOutput()
    {
        // After Commit has closed the file the descriptor is -1, so it is not closed twice.
        // Closing comes before removal because some platforms refuse to remove an open file.
        if (m_fd >= 0)
            native::CloseDescriptor(m_fd);
        if (!m_committed) {
            std::error_code ignored;
            std::filesystem::remove(m_path, ignored);
        }
    }
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    void WriteAt(uint64_t offset, const uint8_t* bytes, size_t count)
    {
        while (count > 0) {
            const long long written = native::WriteAt(m_fd, bytes, count, offset);
            // A write may take only some of the bytes, and the loop then goes on from there. A
            // result of 0 counts as failure, since repeating it might never end.
            if (written <= 0)
                Fail("write");
            bytes += written;
            count -= static_cast<size_t>(written);
            offset += static_cast<uint64_t>(written);
        }
    }
    void Commit()
    {
        // The result of closing matters because some file systems report a failed write only then.
        // The descriptor is given up in either case, so it is set to -1 before Fail throws and the
        // destructor runs.
        if (native::CloseDescriptor(m_fd) != 0) {
            m_fd = -1;
            Fail("close");
        }
        m_fd = -1;
        std::error_code error;
        std::filesystem::rename(m_path, m_target, error);
        if (error)
            throw std::runtime_error("cannot rename " + m_path.string() + " to " + m_target.string() + ": " +
                                     error.message());
        // Set only after the rename; until then the destructor still removes the temporary file.
        m_committed = true;
    }

private:
    [[noreturn]] void Fail(const char* what)
    {
        throw std::runtime_error(std::string("cannot ") + what + " " + m_path.string() + ": " +
                                 std::strerror(errno ? errno : EIO));
    }

    std::filesystem::path m_target, m_path;
    int m_fd = -1;
    bool m_committed = false;
};

struct RegionWritten {
    uint32_t offset = 0, length = 0, checksum = 0;
};

// Appends one region at `position`, from memory or streamed from a file, and
// advances `position`. Offsets and lengths are 32-bit in the format, so the
// package cannot grow past 4 GiB.
RegionWritten AppendRegion(TemporaryOutput& out, uint64_t& position, const std::vector<uint8_t>& bytes,
                           const std::filesystem::path& file, const std::string& what)
{
    constexpr uint64_t kLimit = 0xFFFFFFFFull;
    RegionWritten region;
    // A region before this one may have ended exactly at 4 GiB; its end, 0x100000000, would become
    // offset 0 in 32 bits. Even an empty region is refused there.
    if (position > kLimit)
        throw std::runtime_error("the package would exceed 4 GiB at " + what);
    region.offset = static_cast<uint32_t>(position);
    uint64_t length = 0;
    auto append = [&](const uint8_t* data, size_t count) {
        // The end may equal 0x100000000, since the last byte then lies at 0xFFFFFFFF. Checking
        // before the write keeps the file within the limit.
        if (position + count > kLimit + 1)
            throw std::runtime_error("the package would exceed 4 GiB at " + what);
        out.WriteAt(position, data, count);
        region.checksum = AddRegionBytes(region.checksum, data, count);
        position += count;
        length += count;
    };
    // An empty path selects the bytes in memory. If those are empty too, the region has length 0
    // and sum 0 but still records the current position.
    if (file.empty()) {
        append(bytes.data(), bytes.size());
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot read " + what + " " + file.string() + ": " + std::strerror(errno));
        std::vector<char> buffer(256 * 1024);
        // The last read usually comes up short and ends the loop, yet its bytes are still
        // appended: a file of 300000 bytes arrives as 262144 and then 37856. When the size is an
        // exact multiple of the buffer, the final read adds nothing.
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            append(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(in.gcount()));
        }
        // Reaching the end also sets the stream's fail state, so only `bad` marks a real read
        // error here.
        if (in.bad())
            throw std::runtime_error("cannot read " + what + " " + file.string());
    }
    // Nothing is cut off: regions start after the headers, so a length stays below 4 GiB whenever
    // the end is within the limit.
    region.length = static_cast<uint32_t>(length);
    return region;
}

// Must come after the last change to the header's first 124 bytes, because the stored sum covers
// them all.
void SealHeader(uint8_t* header)
{
    wire::PutU32(header + fmt::kHeaderChecksumOffset, AddRegionBytes(0, header, fmt::kHeaderSummedLength));
}

void Write(const std::filesystem::path& output, const PackageContents& contents)
{
    // The package takes the place of what is there by a rename: only a
    // regular file may be replaced, never a pipe, a device node or a link's
    // target elsewhere.
    std::error_code error;
    // The status is that of a link itself, not of what it points to, so a link is refused below. A
    // path where nothing exists yet passes these checks.
    const std::filesystem::file_status status = std::filesystem::symlink_status(output, error);
    if (std::filesystem::is_directory(status))
        throw std::runtime_error(output.string() + " is a directory");
#ifdef _WIN32
    if (native::IsDevice(output))
        throw std::runtime_error(native::Utf8FromPath(output) + " is not a regular file; it is left as it is");
#endif
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw std::runtime_error(output.string() + " is not a regular file; it is left as it is");
    TemporaryOutput out(output);
    const size_t parts = contents.parts.size();
    // One file header plus a data header for each part, zero-filled: 256 bytes for one part, 512
    // for three. Fields that are not set below stay zero.
    std::vector<uint8_t> headers(fmt::DataHeaderPosition(parts), 0);
    // The first region starts right behind the headers, whose bytes are filled in at the end.
    uint64_t position = headers.size();
    for (size_t k = 0; k < parts; ++k) {
        const PackagePart& part = contents.parts[k];
        const std::string number = std::to_string(k + 1);
        const RegionWritten config =
            AppendRegion(out, position, part.config, part.configFile, "configuration file of part " + number);
        const RegionWritten data = AppendRegion(out, position, part.data, part.dataFile, "data file of part " + number);
        uint8_t* header = headers.data() + fmt::DataHeaderPosition(k);
        PutText(header + fmt::kChipTagOffset, part.chipTag);
        wire::PutU32(header + fmt::kConfigOffsetField, config.offset);
        wire::PutU32(header + fmt::kConfigLengthField, config.length);
        wire::PutU32(header + fmt::kConfigChecksumField, config.checksum);
        wire::PutU32(header + fmt::kDataOffsetField, data.offset);
        wire::PutU32(header + fmt::kDataLengthField, data.length);
        wire::PutU32(header + fmt::kDataChecksumField, data.checksum);
        SealHeader(header);
    }
    uint8_t* fileHeader = headers.data();
    PutText(fileHeader + fmt::kModelOffset, contents.model);
    PutText(fileHeader + fmt::kVersionOffset, contents.version);
    // All three names are stored whatever the part count, which is why CheckPackageFields checks
    // all three as well.
    for (size_t k = 0; k < kMaxParts; ++k)
        PutText(fileHeader + fmt::kKeyNameOffset + k * fmt::kKeyNameSize, contents.keyNames[k]);
    // This byte, at 123, is the last one the header's sum covers, so it has to be set before
    // sealing.
    fileHeader[fmt::kPartCountOffset] = static_cast<uint8_t>(parts);
    SealHeader(fileHeader);
    out.WriteAt(0, headers.data(), headers.size());
    out.Commit();
}

} // namespace

// Reports the first problem found, or nothing. Write relies on it: the part count keeps the header
// buffer and count byte in range, and the size checks keep PutText inside its fields.
std::optional<std::string> CheckPackageFields(const PackageContents& contents)
{
    if (contents.parts.empty() || contents.parts.size() > kMaxParts)
        return "a package holds one to three parts, not " + std::to_string(contents.parts.size());
    if (auto problem = CheckText("product model", contents.model, fmt::kModelSize))
        return problem;
    if (auto problem = CheckText("software version", contents.version, fmt::kVersionSize))
        return problem;
    for (size_t k = 0; k < kMaxParts; ++k) {
        if (auto problem = CheckText("key name " + std::to_string(k + 1), contents.keyNames[k], fmt::kKeyNameSize))
            return problem;
    }
    for (size_t k = 0; k < contents.parts.size(); ++k) {
        const std::string what = "chip tag of part " + std::to_string(k + 1);
        if (contents.parts[k].chipTag.empty())
            return what + " is empty";
        if (auto problem = CheckText(what, contents.parts[k].chipTag, fmt::kChipTagSize))
            return problem;
    }
    return std::nullopt;
}

bool WritePackage(const std::filesystem::path& output, const PackageContents& contents, std::string* error)
{
    // Runs before any file is touched, so contents that don't fit leave nothing on disk.
    if (auto problem = CheckPackageFields(contents)) {
        if (error)
            *error = *problem;
        return false;
    }
    try {
        Write(output, contents);
        return true;
    } catch (const std::exception& failure) {
        // `error` may be null when the caller wants only the result; on success its text is left
        // alone.
        if (error)
            *error = failure.what();
        return false;
    }
}

} // namespace tavro
