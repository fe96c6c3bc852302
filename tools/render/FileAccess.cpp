/*
 * Reads input files under a size limit and delivers output so that an unfinished render leaves an
 * existing regular file as it was. An Output goes through resolve, prepare, writes on its
 * descriptor and then commit or discard; regular targets are written under a temporary name, while
 * devices and FIFOs take the bytes directly. The temporary names are also listed in a fixed table
 * shared with the signal handler, and the table is changed with those signals blocked.
 * DescriptorStream adds buffering over a descriptor and, where it cannot seek, sends a header such
 * as wavHeader builds ahead of the audio.
 */
#include "FileAccess.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace render
{

std::string systemReason(int errorNumber)
{
    return std::strerror(errorNumber);
}

namespace
{

juce::String cannot(const char* verb, const std::string& path, int errorNumber)
{
    return juce::String("cannot ") + verb + " " + juce::String::fromUTF8(path.c_str()) + ": " +
           juce::String::fromUTF8(systemReason(errorNumber).c_str());
}

std::string folderOf(const std::string& path)
{
    // Gives "/x" for "/x/a.wav", "/" for "/a.wav" and "." for "a.wav", so realpath gets a folder
    // to look up and never an empty string.
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---------------------------------------------------------------------------------------------
// Temporary files the interrupt handler removes. The handler only reads fixed arrays and calls
// unlink, write and _exit, which are safe in a signal handler.

constexpr int maxTemporaries = 4;
char temporaryPaths[maxTemporaries][PATH_MAX];
volatile std::sig_atomic_t temporaryInUse[maxTemporaries];

// Runs f with the interrupt signals held back, so the handler never sees a half-made entry or
// a file renamed but still listed.
template <typename F> void withInterruptsHeld(F&& f)
{
    sigset_t held, previous;
    sigemptyset(&held);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, s);
    sigprocmask(SIG_BLOCK, &held, &previous);
    f();
    // Putting back the old mask, rather than unblocking the three signals, keeps blocked what was
    // blocked before the call. A signal that arrived meanwhile is delivered now.
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Copies the path into the first free slot and returns its index. Gives -1 when the slots are all
// taken or the path with its terminator exceeds PATH_MAX; the file can still be written and
// renamed, but the handler does not know of it.
int registerTemporary(const std::string& path)
{
    int slot = -1;
    withInterruptsHeld(
        [&]
        {
            for (int i = 0; i < maxTemporaries; ++i)
                if (!temporaryInUse[i] && path.size() < PATH_MAX)
                {
                    std::memcpy(temporaryPaths[i], path.c_str(), path.size() + 1);
                    // The flag is set after the copy, since it is what tells the handler to read
                    // the path.
                    temporaryInUse[i] = 1;
                    slot = i;
                    return;
                }
        });
    return slot;
}

void unregisterTemporary(int slot)
{
    if (slot >= 0) temporaryInUse[slot] = 0;
}

// _exit runs no destructors, so Output gets no chance to clean up and the unlinking has to happen
// here. The status follows the shell convention: SIGINT is 2 and gives 130, SIGTERM is 15 and
// gives 143.
extern "C" void removeTemporariesAndExit(int signalNumber)
{
    for (int i = 0; i < maxTemporaries; ++i)
        if (temporaryInUse[i]) ::unlink(temporaryPaths[i]);
    const char* message =
        signalNumber == SIGINT
            ? "sorkel-render: interrupted (SIGINT); render abandoned, temporary files removed\n"
        : signalNumber == SIGTERM
            ? "sorkel-render: terminated (SIGTERM); render abandoned, temporary files removed\n"
            : "sorkel-render: hung up (SIGHUP); render abandoned, temporary files removed\n";
    const auto ignored = ::write(STDERR_FILENO, message, std::strlen(message));
    (void) ignored;
    ::_exit(128 + signalNumber);
}

} // namespace

void installInterruptCleanup()
{
    struct sigaction action = {};
    action.sa_handler = removeTemporariesAndExit;
    sigemptyset(&action.sa_mask);
    // Each of the three signals blocks the others while the handler runs, so a hang-up during an
    // interrupt cannot start it again halfway through the cleanup.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

FileId identify(const std::string& path)
{
    struct stat st;
    FileId id;
    // stat follows links, so two names for one file give the same device and inode. On failure
    // valid stays false, and sameFileAs then answers false even for two missing files.
    if (::stat(path.c_str(), &st) == 0)
    {
        id.valid = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    return id;
}

// Opens first and examines the descriptor, so checks and reading concern the same file even if the
// path changes meanwhile. The contents count only when the result is true: a failure while reading
// leaves the part read so far in bytes, and a failure to open leaves bytes as it was.
bool readWholeFile(const std::string& path, const char* what, std::size_t limit,
                   std::vector<std::uint8_t>& bytes, juce::String& error)
{
    const auto shown = juce::String::fromUTF8(path.c_str());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        error = juce::String("cannot read ") + what + " " + shown + ": " + systemReason(errno);
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        error = juce::String("cannot read ") + what + " " + shown + ": " + systemReason(errno);
    else if (S_ISDIR(st.st_mode))
    {
        error = juce::String("cannot read ") + what + " " + shown + ": it is a directory";
        ok = false;
    }
    else if (S_ISREG(st.st_mode) && (std::uint64_t) st.st_size > limit)
    {
        error = shown + " is " + juce::String((double) st.st_size / 1048576.0, 1) + " MB, more than a " +
                what + " may hold here (" + juce::String((juce::int64)(limit >> 20)) + " MB)";
        ok = false;
    }

    bytes.clear();
    if (ok && S_ISREG(st.st_mode)) bytes.reserve((std::size_t) st.st_size);
    std::uint8_t chunk[65536];
    while (ok)
    {
        const auto got = ::read(fd, chunk, sizeof chunk);
        if (got < 0)
        {
            if (errno == EINTR) continue;
            error = juce::String("cannot read ") + what + " " + shown + ": " + systemReason(errno);
            ok = false;
            break;
        }
        if (got == 0) break;
        // Devices and FIFOs have no size to check beforehand, and a regular file may grow while it
        // is read, so each chunk is checked against the limit before it is stored.
        if (bytes.size() + (std::size_t) got > limit)
        {
            error = shown + " holds more than a " + what + " may hold here (" +
                    juce::String((juce::int64)(limit >> 20)) + " MB)";
            ok = false;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    ::close(fd);
    return ok;
}

// ---------------------------------------------------------------------------------------------

Output::~Output()
{
    discard();
}

bool Output::open(const std::string& path, juce::String& error)
{
    return resolve(path, error) && prepare(error);
}

// Creates no file: it only fills in target, through and mode, which prepare then relies on.
bool Output::resolve(const std::string& path, juce::String& error)
{
    given = path;

    // A device, FIFO or socket gets the bytes themselves and is never replaced. The system
    // follows the links to it (also those of /proc, such as /dev/stdout's).
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    {
        if (S_ISDIR(st.st_mode))
        {
            error =
                juce::String("cannot write ") + juce::String::fromUTF8(path.c_str()) + ": it is a directory";
            return false;
        }
        through = true;
        target = path;
        return true;
    }

    // Follow symbolic links to the regular file that will really be written, or to the name
    // a dangling link gives.
    std::string current = path;
    bool exists = false;
    for (int hops = 0;; ++hops)
    {
        if (::lstat(current.c_str(), &st) != 0)
        {
            if (errno != ENOENT)
            {
                error = cannot("write", path, errno);
                return false;
            }
            break;
        }
        if (!S_ISLNK(st.st_mode))
        {
            exists = true;
            break;
        }
        if (hops >= 40)
        {
            error = cannot("write", path, ELOOP);
            return false;
        }
        char link[PATH_MAX];
        const auto length = ::readlink(current.c_str(), link, sizeof link - 1);
        if (length < 0)
        {
            error = cannot("write", path, errno);
            return false;
        }
        link[length] = 0;
        // A relative link counts from the folder of the link, not from the working directory:
        // /out/a.wav linking to ../b.wav becomes /out/../b.wav, whose folder realpath then
        // simplifies.
        current = link[0] == '/' ? std::string(link) : folderOf(current) + "/" + link;
    }

    // The folder must be there; its real path names the target, so that two ways of writing
    // the same new file are seen to be one.
    char folder[PATH_MAX];
    if (::realpath(folderOf(current).c_str(), folder) == nullptr)
    {
        error = cannot("write", path, errno);
        return false;
    }
    // realpath gives no trailing slash except for the root itself, where folder[1] is zero and a
    // second slash would give //b.wav.
    target = std::string(folder) + (folder[1] != 0 ? "/" : "") + nameOf(current);

    if (exists && !S_ISREG(st.st_mode))
    {
        // Changed since the first look: refuse rather than guess.
        error = juce::String("cannot write ") + juce::String::fromUTF8(path.c_str()) +
                ": it is not a regular file";
        return false;
    }
    // The rename in commit needs write permission on the folder, not on the file, so without this
    // check a read-only file would be replaced.
    if (exists && ::access(target.c_str(), W_OK) != 0)
    {
        error = cannot("write", path, errno);
        return false;
    }
    if (exists)
        mode = st.st_mode & 07777;
    else
    {
        // The mask can be read only by setting it, so it becomes 0 for a moment and is put
        // straight back. With a mask of 022 a new file gets 0666 & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    return true;
}

bool Output::prepare(juce::String& error)
{
    const std::string& path = given;
    if (through)
    {
        // Without O_CREAT this fails if the device or FIFO has gone since resolve looked, instead
        // of making a regular file. Opening a FIFO waits here until a reader opens the other end.
        fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
        {
            error = cannot("write", path, errno);
            return false;
        }
        return true;
    }

    // A temporary file beside the target, renamed over it when complete. It gets the mode the
    // target has (or a new file would have), since the rename puts it in the target's place.
    std::string pattern = target + ".sorkel-temp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    withInterruptsHeld(
        [&]
        {
            // Creating and listing the file share one block, since a signal between them would
            // leave a file the handler cannot find.
            fd = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd >= 0)
            {
                temp = name.data();
                slot = registerTemporary(temp);
            }
        });
    if (fd < 0)
    {
        error = cannot("write", path, errno);
        return false;
    }
    // mkostemp makes the file accessible to its owner alone. fchmod ignores the umask, which is
    // why resolve has already applied it.
    if (::fchmod(fd, mode) != 0)
    {
        error = cannot("write", path, errno);
        discard();
        return false;
    }
    return true;
}

bool Output::writeAll(const void* bytes, std::size_t size, juce::String& error)
{
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (size > 0)
    {
        const auto done = ::write(fd, p, size);
        if (done < 0)
        {
            if (errno == EINTR) continue;
            error = cannot("write", given, errno);
            return false;
        }
        p += done;
        size -= (std::size_t) done;
    }
    return true;
}

bool Output::commit(juce::String& error)
{
    if (fd < 0) return true;
    if (through)
    {
        ::close(fd);
        fd = -1;
        return true;
    }
    // Data that the file system could not store shows up at the latest here.
    if (::fsync(fd) != 0 && errno != EINVAL)
    {
        // Reached for real storage errors such as a full disk; EINVAL is let pass because it says
        // that this kind of file cannot be synced.
        error = cannot("write", given, errno);
        discard();
        return false;
    }
    if (::close(fd) != 0)
    {
        // Cleared before discard, which would otherwise close the same number again, and that
        // number may by then belong to another file.
        fd = -1;
        error = cannot("write", given, errno);
        discard();
        return false;
    }
    fd = -1;
    int failure = 0;
    withInterruptsHeld(
        [&]
        {
            if (::rename(temp.c_str(), target.c_str()) != 0)
                failure = errno;
            else
            {
                unregisterTemporary(slot);
                slot = -1;
                temp.clear();
            }
        });
    if (failure != 0)
    {
        error = cannot("write", given, failure);
        discard();
        return false;
    }
    return true;
}

// Can be called at any stage and more than once: fd and temp show what is left to undo. A device
// or FIFO has no temp and is only closed.
void Output::discard()
{
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!temp.empty())
    {
        withInterruptsHeld(
            [&]
            {
                ::unlink(temp.c_str());
                unregisterTemporary(slot);
            });
        slot = -1;
        temp.clear();
    }
}

// ---------------------------------------------------------------------------------------------

DescriptorStream::DescriptorStream(int fileDescriptor, bool canSeek, std::vector<std::uint8_t> streamHeader,
                                   Status& statusToSet)
    : fd(fileDescriptor), seekable(canSeek), header(std::move(streamHeader)), status(statusToSet)
{
    buffer.reserve(1 << 16);
}

// A destructor cannot return a result, so late write errors and a header mismatch go into status.
// The caller's Status must outlive the stream and is complete only once the stream is gone.
DescriptorStream::~DescriptorStream()
{
    if (!seekable)
    {
        if (!headerSent) sendRaw(header.data(), header.size());
        // The writer's last word on the header must be what was sent at the start.
        if (takenAside.size() < header.size() ||
            !std::equal(header.begin(), header.end(), takenAside.begin()))
            status.headerMismatch = true;
    }
    flushBuffer();
}

bool DescriptorStream::sendRaw(const std::uint8_t* data, size_t size)
{
    while (size > 0)
    {
        const auto done = ::write(fd, data, size);
        if (done < 0)
        {
            if (errno == EINTR) continue;
            if (status.error == 0) status.error = errno;
            return false;
        }
        data += done;
        size -= (size_t) done;
    }
    return true;
}

// Empties the buffer on failure too: once status.error is set, later bytes are dropped rather than
// written after a gap.
bool DescriptorStream::flushBuffer()
{
    if (buffer.empty()) return status.error == 0;
    const bool ok = status.error == 0 && sendRaw(buffer.data(), buffer.size());
    buffer.clear();
    bufferStart = position;
    return ok;
}

void DescriptorStream::flush()
{
    flushBuffer();
}

bool DescriptorStream::setPosition(juce::int64 newPosition)
{
    if (newPosition == position) return true;
    if (!seekable)
    {
        // Only a return to the header is expected: the writer's final header, taken aside.
        if (newPosition != 0) return false;
        // Pending audio goes out first. Clearing takenAside then drops the writer's first header,
        // so that the destructor compares the final one.
        flushBuffer();
        rewritingHeader = true;
        takenAside.clear();
        position = 0;
        return true;
    }
    // The buffered bytes belong at the old offset, so they must be written before the descriptor
    // moves.
    if (!flushBuffer()) return false;
    if (::lseek(fd, (off_t) newPosition, SEEK_SET) < 0)
    {
        if (status.error == 0) status.error = errno;
        return false;
    }
    position = bufferStart = newPosition;
    return true;
}

bool DescriptorStream::write(const void* data, size_t numBytes)
{
    if (status.error != 0) return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (!seekable)
    {
        // The writer's header writes (at the start and at the end) are taken aside; the header
        // known in advance goes out before the first audio byte.
        const auto headerSize = (juce::int64) header.size();
        // A write is judged by where it starts: below the header's size it is set aside whole.
        // With a 104-byte header, audio is passed on from position 104.
        if (rewritingHeader || position < headerSize)
        {
            takenAside.insert(takenAside.end(), p, p + numBytes);
            position += (juce::int64) numBytes;
            return true;
        }
        if (!headerSent)
        {
            // Set before sending, so that the destructor does not send the header again after a
            // failed attempt.
            headerSent = true;
            if (!sendRaw(header.data(), header.size())) return false;
        }
    }
    buffer.insert(buffer.end(), p, p + numBytes);
    position += (juce::int64) numBytes;
    if (buffer.size() >= (1 << 16)) return flushBuffer();
    return true;
}

// ---------------------------------------------------------------------------------------------

std::vector<std::uint8_t> wavHeader(double rate, int channels, int bits, std::uint64_t frames)
{
    // Both forms come to 104 bytes, because the JUNK chunk fills the room that ds64 and the longer
    // fmt chunk take in RF64: 8 + 52 + 8 + 16 = 84 = 8 + 28 + 8 + 40.
    std::vector<std::uint8_t> h;
    auto text = [&](const char* s) { h.insert(h.end(), s, s + 4); };
    auto u16 = [&](std::uint32_t v)
    {
        for (int i = 0; i < 2; ++i) h.push_back((std::uint8_t)(v >> (8 * i)));
    };
    auto u32 = [&](std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i) h.push_back((std::uint8_t)(v >> (8 * i)));
    };
    auto u64 = [&](std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i) h.push_back((std::uint8_t)(v >> (8 * i)));
    };
    auto zeros = [&](int n) { h.insert(h.end(), (size_t) n, 0); };

    const std::uint32_t bytesPerFrame = (std::uint32_t)(channels * bits / 8);
    // The product has 64 bits because frames has. A stereo 32-bit frame takes 8 bytes, so RF64
    // starts at 536870912 frames, a little over three hours at 48000 Hz.
    const std::uint64_t dataSize = bytesPerFrame * frames;
    const bool rf64 = dataSize >= 0x100000000ULL;
    // Counts what follows the size field: 96 bytes of header, the data and a padding byte if the
    // data is odd. One mono 24-bit frame gives 96 + 3 + 1 = 100.
    std::uint64_t riffSize = 4 + 8 + 40 + 8 + dataSize + (dataSize & 1) + (8 + 28);
    riffSize += riffSize & 1;
    const std::uint32_t intRate = (std::uint32_t)(int) rate;
    const std::uint32_t bytesPerSecond = (std::uint32_t)(int) ((double) bytesPerFrame * rate);

    if (rf64)
    {
        text("RF64");
        // In RF64 the 32-bit size fields hold only ones; the real sizes stand in the 64-bit fields
        // of ds64.
        u32(0xFFFFFFFFu);
        text("WAVE");
        text("ds64");
        u32(28);
        u64(riffSize);
        u64(dataSize);
        zeros(12);
        text("fmt ");
        u32(40);
        u16(0xFFFE);
    }
    else
    {
        text("RIFF");
        u32((std::uint32_t) riffSize);
        text("WAVE");
        text("JUNK");
        u32(52);
        zeros(52);
        text("fmt ");
        u32(16);
        u16(bits < 32 ? 1 : 3);
    }
    u16((std::uint32_t) channels);
    u32(intRate);
    u32(bytesPerSecond);
    u16(bytesPerFrame);
    u16((std::uint32_t) bits);
    if (rf64)
    {
        u16(22);
        u16((std::uint32_t) bits);
        u32(0);
        u32(bits < 32 ? 1 : 3);
        u16(0x0000);
        u16(0x0010);
        for (std::uint8_t b : {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}) h.push_back(b);
    }
    text("data");
    u32(rf64 ? 0xFFFFFFFFu : (std::uint32_t) dataSize);
    return h;
}

} // namespace render
