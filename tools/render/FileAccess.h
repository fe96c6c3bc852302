#pragma once
// The renderer's dealings with the file system: bounded reading of its inputs, and outputs that
// never replace what they should not. A regular file (or the file a symbolic link leads to) is
// written to a temporary file beside it and renamed over it only when complete; a device or a
// FIFO is written straight through; a directory is refused. An interrupted run removes its
// temporary files.

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace render
{

// The file a path names, following symbolic links; valid is false when there is none.
struct FileId
{
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool sameFileAs(const FileId& other) const
    {
        return valid && other.valid && device == other.device && inode == other.inode;
    }
};
FileId identify(const std::string& path);

// Reads a whole file of at most limit bytes (devices and FIFOs too, up to the limit). what
// names it in messages ("MIDI file", "state file"). The reason for a failure is the system's.
bool readWholeFile(const std::string& path, const char* what, std::size_t limit,
                   std::vector<std::uint8_t>& bytes, juce::String& error);

// One destination. open() resolves the path and makes it ready: for a regular file (existing
// or not) a temporary file named "<name>.sorkel-temp-XXXXXX" in the same folder, for a device
// or FIFO the device itself. commit() renames the temporary file over the target; discard()
// removes it. The destructor discards whatever was not committed.
class Output
{
public:
    Output() = default;
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // resolve() finds the target and says whether it can be written; prepare() then makes the
    // temporary file or opens the device. open() is both.
    bool resolve(const std::string& path, juce::String& error);
    bool prepare(juce::String& error);
    bool open(const std::string& path, juce::String& error);
    bool commit(juce::String& error);
    void discard();

    int descriptor() const { return fd; }
    bool isWrittenThrough() const { return through; }
    const std::string& shownPath() const { return given; }
    // The file that ends up written: the existing target, or the folder and name it will have.
    const std::string& targetPath() const { return target; }
    FileId targetId() const { return identify(target); }

    // Writes the whole buffer; on failure sets error with the system's reason.
    bool writeAll(const void* bytes, std::size_t size, juce::String& error);

private:
    std::string given, target, temp;
    int fd = -1;
    bool through = false;
    mode_t mode = 0644;
    int slot = -1; // entry in the list the interrupt handler cleans
};

// From now on SIGINT, SIGTERM and SIGHUP remove every temporary file an Output holds, print
// one line and end the process with status 128 + the signal number. SIGPIPE is ignored, so a
// closed FIFO is a write error like any other.
void installInterruptCleanup();

// A seekable or streaming juce::OutputStream over a descriptor. For a stream that cannot seek,
// the WAV header is known in advance (streamHeader): it is sent first, the writer's own header
// writes are taken aside, and after the writer's final header it is checked that both agree.
class DescriptorStream : public juce::OutputStream
{
public:
    struct Status
    {
        int error = 0; // errno of the first failure, 0 if none
        bool headerMismatch = false;
    };

    DescriptorStream(int fd, bool seekable, std::vector<std::uint8_t> streamHeader, Status& status);
    ~DescriptorStream() override;

    void flush() override;
    bool setPosition(juce::int64 newPosition) override;
    juce::int64 getPosition() override { return position; }
    bool write(const void* data, size_t numBytes) override;

private:
    bool sendRaw(const std::uint8_t* data, size_t size);
    bool flushBuffer();

    const int fd;
    const bool seekable;
    std::vector<std::uint8_t> header, takenAside, buffer;
    bool headerSent = false, rewritingHeader = false;
    juce::int64 position = 0, bufferStart = 0;
    Status& status;
};

// The header JUCE's WAV writer writes for a mono or stereo file without metadata holding
// `frames` sample frames (a RIFF file, or RF64 past 4 GiB of audio data).
std::vector<std::uint8_t> wavHeader(double rate, int channels, int bits, std::uint64_t frames);

std::string systemReason(int errorNumber);

} // namespace render
