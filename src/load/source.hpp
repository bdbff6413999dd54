// Byte sources for readers that need only parts of a file: the loaded file in
// memory, or a file descriptor read with pread through a small window cache.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace folvane {

// Read-only random access to size() bytes.
class byte_source {
  public:
    explicit byte_source(int64_t size) : size_(size < 0 ? 0 : size) {}
    virtual ~byte_source() = default;
    byte_source(const byte_source&) = delete;
    byte_source& operator=(const byte_source&) = delete;

    int64_t size() const { return size_; }

    // The bytes [off, off + len) clipped to [0, size()); empty when nothing of it
    // lies in the source. The span stays valid until the next read. Shorter than
    // asked inside the source only after a failed read (failed() is then true).
    virtual std::span<const uint8_t> read(int64_t off, int64_t len) = 0;

    // True once a read came back short of the source's size.
    bool failed() const { return failed_; }

  protected:
    int64_t size_;
    bool failed_ = false;
};

// A buffer the caller keeps alive; a read is a bounds check.
class memory_source final : public byte_source {
  public:
    memory_source(const uint8_t* data, int64_t len) : byte_source(data ? len : 0), data_(data) {}
    std::span<const uint8_t> read(int64_t off, int64_t len) override;

  private:
    const uint8_t* data_;
};

// A file read with pread into a few windows of whole blocks, each growing to hold
// the largest read asked of it; the least recently used one is reloaded. Reads
// that alternate between a few places of the file (the headers of objects written
// in two runs, a section and its dictionary) are served without reading again.
// The descriptor is closed on destruction when owned.
class file_source final : public byte_source {
  public:
    static constexpr int64_t k_default_block = 65536;

    // Reads fd (whose size is taken with fstat) without owning it.
    explicit file_source(int fd, int64_t block = k_default_block);
    ~file_source() override;

    // Opens path for reading; null when it cannot be opened or is not a regular file.
    static std::unique_ptr<file_source> open(const char* path, int64_t block = k_default_block);

    std::span<const uint8_t> read(int64_t off, int64_t len) override;

    // What the reads cost: windows loaded and the bytes pread returned for them.
    int64_t calls() const { return calls_; }
    int64_t bytes_read() const { return bytes_; }

  private:
    static constexpr int k_windows = 4;
    struct window {
        int64_t off = 0; // its first byte in the file
        int64_t len = 0; // bytes held
        uint64_t used = 0;
        std::vector<uint8_t> buf;
    };

    file_source(int fd, bool owned, int64_t block);
    int fd_;
    bool owned_;
    int64_t block_;
    window windows_[k_windows];
    uint64_t clock_ = 0;
    int64_t calls_ = 0;
    int64_t bytes_ = 0;
};

} // namespace folvane
