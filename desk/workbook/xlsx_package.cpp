// The zip container of an Office Open XML workbook: its directory held to what a workbook needs before
// libzip reads it, and each part unpacked in chunks, held to its listed size and checksum and to a
// bound on what it unpacks to, so that no part ever sits in memory whole.
#include "xlsx_package.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace desk::xlsx {

[[noreturn]] void Refuse(WorkbookError::Reason reason, const std::string& text) {
    throw WorkbookError(reason, text);
}

[[noreturn]] void TooLarge(const std::string& text) {
    Refuse(WorkbookError::Reason::TooLarge, text);
}

[[noreturn]] void Damaged(const std::string& what) {
    Refuse(WorkbookError::Reason::Damaged, "The workbook is damaged: " + what + ".");
}

std::string Megabytes(uint64_t bytes) {
    return std::to_string(bytes >> 20) + " MB";
}

namespace {

// ---- bounds ------------------------------------------------------------------------------------
// A sheet of 1,048,576 meter rows (columns A to N) unpacks to about 320 MB at about 8 times its packed
// size, its shared strings to 77 MB at 9 times; the densest real sheets pack about 16 times (rows of
// nothing but their numbers).  One part may unpack to 1 GiB, and past 16 MiB to at most 50 times its
// packed size, and never to more than its container lists: expat reads such markup at about 120 MB/s,
// so the largest part takes it about 9 s, and a part of a small file far less.
constexpr uint64_t kMaxPartBytes = uint64_t{1} << 30;
constexpr uint64_t kRatioFreeBytes = uint64_t{16} << 20;
constexpr uint64_t kMaxPackRatio = 50;
// A workbook has a few dozen parts (a few per sheet, picture or comment); libzip keeps the whole
// directory in memory when it opens the container.
constexpr uint64_t kMaxEntries = 10000;
constexpr uint64_t kMaxDirectoryBytes = uint64_t{16} << 20;

uint64_t Le(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Reads `size` bytes at `offset` (from the end when negative) of an opened source; false when they
// are not all there.
bool ReadAt(zip_source_t* src, zip_int64_t offset, int whence, unsigned char* to, size_t size) {
    if (zip_source_seek(src, offset, whence) < 0) return false;
    size_t got = 0;
    while (got < size) {
        const zip_int64_t n = zip_source_read(src, to + got, size - got);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// The end of the container's directory says how many entries it lists and how long it is; libzip
// reads and keeps all of it on opening, so both are looked at first.  Returns the source's size.
uint64_t CheckDirectory(zip_source_t* src) {
    if (zip_source_open(src) < 0) SourceFailed(zip_source_error(src));
    struct Closer {
        zip_source_t* s;
        ~Closer() { zip_source_close(s); }
    } closer{src};
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(src, &st) < 0 || !(st.valid & ZIP_STAT_SIZE)) SourceFailed(zip_source_error(src));
    const uint64_t size = st.size;
    // The end record (22 bytes) follows the directory and precedes a comment of up to 65,535 bytes.
    constexpr size_t kEnd = 22;
    const size_t tail_size = static_cast<size_t>(std::min<uint64_t>(size, kEnd + 65535));
    std::vector<unsigned char> tail(tail_size);
    if (tail_size < kEnd ||
        !ReadAt(src, -static_cast<zip_int64_t>(tail_size), SEEK_END, tail.data(), tail_size))
        Refuse(WorkbookError::Reason::CutShort,
               "The workbook is cut short: its zip container ends before its directory.");
    size_t at = tail_size - kEnd + 1;
    do {
        --at;
    } while (at > 0 && std::memcmp(tail.data() + at, "PK\x05\x06", 4) != 0);
    if (std::memcmp(tail.data() + at, "PK\x05\x06", 4) != 0)
        Refuse(WorkbookError::Reason::CutShort,
               "The workbook is cut short: its zip container ends before its directory.");
    const unsigned char* end = tail.data() + at;
    uint64_t entries = Le(end + 10, 2);
    uint64_t directory = Le(end + 12, 4);
    if (entries == 0xFFFF || directory == 0xFFFFFFFF || Le(end + 16, 4) == 0xFFFFFFFF) {
        // Zip64: a locator just before the end record points to the 64-bit end record.
        unsigned char record[56];
        if (at >= 20 && std::memcmp(end - 20, "PK\x06\x07", 4) == 0) {
            const uint64_t where = Le(end - 20 + 8, 8);
            if (size >= sizeof record && where <= size - sizeof record &&
                ReadAt(src, static_cast<zip_int64_t>(where), SEEK_SET, record, sizeof record) &&
                std::memcmp(record, "PK\x06\x06", 4) == 0) {
                entries = Le(record + 32, 8);
                directory = Le(record + 40, 8);
            }
        }
    }
    if (entries > kMaxEntries)
        TooLarge("The workbook's zip container lists more parts than any workbook has (over " +
                 std::to_string(kMaxEntries) + ").");
    if (directory > kMaxDirectoryBytes)
        TooLarge("The workbook's zip container has a directory larger than any workbook's (over " +
                 Megabytes(kMaxDirectoryBytes) + ").");
    return size;
}

}  // namespace

[[noreturn]] void SourceFailed(zip_error_t* error) {
    const int code = zip_error_code_zip(error);
    if (code == ZIP_ER_OPEN || code == ZIP_ER_READ || code == ZIP_ER_SEEK || code == ZIP_ER_NOENT)
        Refuse(WorkbookError::Reason::Unreadable, "The file cannot be opened for reading.");
    if (code == ZIP_ER_MEMORY) throw std::bad_alloc();
    Damaged("its zip container cannot be opened");
}

Container::Container(zip_source_t* src) {
    struct Owner {
        zip_source_t* s;
        ~Owner() {
            if (s) zip_source_free(s);
        }
    } owner{src};
    size_ = CheckDirectory(src);
    zip_error_t error;
    zip_error_init(&error);
    z_.reset(zip_open_from_source(src, ZIP_RDONLY, &error));
    if (!z_) {
        const int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        if (code == ZIP_ER_OPEN || code == ZIP_ER_READ || code == ZIP_ER_SEEK)
            Refuse(WorkbookError::Reason::Unreadable, "The file cannot be opened for reading.");
        if (code == ZIP_ER_MEMORY) throw std::bad_alloc();
        Damaged("its zip container cannot be opened");
    }
    owner.s = nullptr;  // the archive has it now
    // The directory libzip found is the one that counts.
    if (static_cast<uint64_t>(zip_get_num_entries(z_.get(), 0)) > kMaxEntries)
        TooLarge("The workbook's zip container lists more parts than any workbook has (over " +
                 std::to_string(kMaxEntries) + ").");
}
bool Container::Entry(const std::string& part, zip_uint64_t& index, zip_stat_t& st) {
    // Part names compare without regard to case; most files spell them as they are named.
    zip_int64_t found = zip_name_locate(z_.get(), part.c_str(), 0);
    if (found < 0) found = zip_name_locate(z_.get(), part.c_str(), ZIP_FL_NOCASE);
    if (found < 0) return false;
    index = static_cast<zip_uint64_t>(found);
    zip_stat_init(&st);
    const zip_uint64_t want = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
    if (zip_stat_index(z_.get(), index, 0, &st) < 0 || (st.valid & want) != want)
        Damaged("its part " + part + " cannot be read");
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        Damaged("its part " + part + " is locked with a password");
    if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
        Damaged("its part " + part + " is packed in a way workbooks are not");
    // The packed size counts only as far as the file goes.
    const uint64_t packed = std::min<uint64_t>(st.comp_size, size_);
    if (st.size > kMaxPartBytes)
        TooLarge("The workbook is too large: its part " + part + " unpacks to more than " +
                 Megabytes(kMaxPartBytes) + ".");
    if (st.size > kRatioFreeBytes && st.size / kMaxPackRatio > packed)
        TooLarge("The workbook is too large: its part " + part + " unpacks to more than " +
                 std::to_string(kMaxPackRatio) + " times its packed size, as no real workbook does.");
    return true;
}

bool Container::Has(const std::string& part) {
    return !part.empty() && (zip_name_locate(z_.get(), part.c_str(), 0) >= 0 ||
                             zip_name_locate(z_.get(), part.c_str(), ZIP_FL_NOCASE) >= 0);
}

uint64_t Container::Size(const std::string& part) {
    zip_uint64_t index;
    zip_stat_t st;
    return Entry(part, index, st) ? st.size : 0;
}

bool Container::Read(const std::string& part, const PartSink& sink, const ReadTick& tick) {
    zip_uint64_t index;
    zip_stat_t st;
    if (!Entry(part, index, st)) return false;
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
        zip_fopen_index(z_.get(), index, ZIP_FL_COMPRESSED), &zip_fclose);
    if (!file) Damaged("its part " + part + " cannot be read");
    const bool deflated = st.comp_method == ZIP_CM_DEFLATE;
    z_stream zs{};
    if (deflated && inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    struct Ender {
        z_stream* zs;
        ~Ender() {
            if (zs) inflateEnd(zs);
        }
    } ender{deflated ? &zs : nullptr};

    constexpr size_t kIn = 64 << 10, kOut = 256 << 10;
    std::vector<unsigned char> in(kIn), out(deflated ? kOut : 0);
    uint64_t unpacked = 0;
    uLong crc = crc32(0, nullptr, 0);
    bool ended = !deflated;
    auto deliver = [&](const unsigned char* bytes, size_t n) {
        if (n == 0) return;
        // The container lists the unpacked size; a part never unpacks to more.
        if (n > st.size - unpacked) Damaged("its part " + part + " unpacks to more than its container lists");
        unpacked += n;
        crc = crc32(crc, bytes, static_cast<uInt>(n));
        sink(reinterpret_cast<const char*>(bytes), n);
        if (tick) tick();
    };
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), in.data(), kIn);
        if (got < 0) ReadFailed(file.get(), part);
        if (got == 0) break;
        if (!deflated) {
            deliver(in.data(), static_cast<size_t>(got));
            continue;
        }
        if (ended) continue;  // bytes after the end of the packed data are not part of it
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(got);
        // Until the input is used up and no output waits in zlib for room.
        do {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(kOut);
            const int rc = inflate(&zs, Z_NO_FLUSH);
            if (rc == Z_MEM_ERROR) throw std::bad_alloc();
            if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // nothing was waiting
            if (rc != Z_OK && rc != Z_STREAM_END) Damaged("its part " + part + " cannot be unpacked");
            deliver(out.data(), kOut - zs.avail_out);
            ended = rc == Z_STREAM_END;
        } while (!ended && (zs.avail_in > 0 || zs.avail_out == 0));
    }
    if (!ended)
        Refuse(WorkbookError::Reason::CutShort,
               "The workbook is cut short: its part " + part + " ends before its data does.");
    if (unpacked != st.size || crc != st.crc)
        Damaged("its part " + part + " does not hold what its container lists");
    return true;
}

// libzip checks a stored part's size and checksum itself (a packed one is unpacked here).
void Container::ReadFailed(zip_file_t* file, const std::string& part) {
    const int code = zip_error_code_zip(zip_file_get_error(file));
    if (code == ZIP_ER_MEMORY) throw std::bad_alloc();
    if (code == ZIP_ER_CRC || code == ZIP_ER_INCONS)
        Damaged("its part " + part + " does not hold what its container lists");
    if (code == ZIP_ER_READ) Refuse(WorkbookError::Reason::Unreadable, "The file cannot be read.");
    Refuse(WorkbookError::Reason::CutShort,
           "The workbook is cut short: its part " + part + " ends before its data does.");
}

}  // namespace desk::xlsx
