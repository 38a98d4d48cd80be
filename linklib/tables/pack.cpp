/*
 * Packs a dBase table for the handheld in three steps. PlanPacking turns the first bytes of the
 * file into a PackPlan: the packed header bytes plus one step per packed field. PackRecords
 * applies those steps to a run of records. TablePacker::bfPackTable reads and plans before it
 * writes anything, then writes or removes the dbi side file, writes the packed header to the dbc,
 * and packs the records chunk by chunk through one work buffer before committing. Every failure
 * goes through Fail, which records the reason and yields the result 1.
 */
#include "tables/pack.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/codes.h"
#include "common/records.h"
#include "platform/files.h"

namespace tarvix::tables {
namespace {

// Bytes read from the start of the table for planning. Descriptors, or a side-file header,
// reaching past what was read fail as BadHeader.
constexpr size_t kHeaderBufferSize = 4150;
// The packed header stores the record count in 16 bits (PutLe16 in PlanPacking); larger counts end
// packing with TooManyRecords.
constexpr uint32_t kMostPackedRecords = 65534;

// The smallest header (table header, descriptors and what follows them) of m fields.
size_t MinimumHeader(uint8_t version, size_t m) {
    // Example: 3 fields give 32 * 3 + 33 = 129 bytes, or 32 * 3 + 296 = 392 for kDbVersion30.
    return version == kDbVersion30 ? 32 * m + 296 : 32 * m + 33;
}

// Work buffer as the handheld tools size it: as large as it can be had, falling by 2048 bytes.
std::unique_ptr<uint8_t[]> GetWorkBuffer(size_t limit, size_t& size) {
    // The limit is rounded down to a multiple of 2048, then each failed nothrow allocation steps
    // down 2048. A limit of 5000 tries 4096, then 2048. Below 2048 the size is 0 and the buffer
    // null, which the caller meets as per_chunk 0 (NoRoom).
    for (size = std::min(limit, kWorkBufferSize) / 2048 * 2048; size >= 2048; size -= 2048) {
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
        if (buffer) return buffer;
    }
    size = 0;
    return nullptr;
}

}  // namespace

const char* PackFailureName(PackFailure failure) {
    switch (failure) {
        case PackFailure::None:
            return "packed";
        case PackFailure::CannotOpen:
            return "table cannot be opened";
        case PackFailure::BadHeader:
            return "table header unusable";
        case PackFailure::TooManyRecords:
            return "more than 65534 records";
        case PackFailure::NoRoom:
            return "record too long for the work buffer";
        case PackFailure::ReadFailed:
            return "read failed part-way";
        case PackFailure::ShortTable:
            return "table shorter than its record count";
        case PackFailure::WriteFailed:
            return "packed file cannot be written";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

uint32_t PackErrorCode(PackFailure failure) {
    switch (failure) {
        case PackFailure::None:
            return ErrNone;
        case PackFailure::CannotOpen:
            return ErrFileNotFound;
        case PackFailure::ReadFailed:
            return ErrReadFile;
        case PackFailure::WriteFailed:
            return ErrWriteFile;
        case PackFailure::BadHeader:
        case PackFailure::TooManyRecords:
        case PackFailure::NoRoom:
        case PackFailure::ShortTable:
            return ErrBadFile;
    }
    // Reached only for a value outside the enumerators.
    return ErrBadFile;
}

PackFailure PlanPacking(std::span<const uint8_t> header, PackPlan& plan, std::string& detail) {
    // The plan is reset first, so a failure leaves no fields from an earlier header.
    plan = PackPlan{};
    auto bad = [&](std::string why) {
        detail = std::move(why);
        return PackFailure::BadHeader;
    };
    if (header.size() < 32) return bad("shorter than a table header");
    const uint8_t* h = header.data();
    plan.version = h[kDbVersionAt];
    plan.record_count = GetLe32(h + kDbCountAt);
    plan.header_length = GetLe16(h + kDbHeaderLengthAt);
    plan.record_length = GetLe16(h + kDbRecordLengthAt);
    const bool v30 = plan.version == kDbVersion30;
    const size_t base = v30 ? 296 : 32;
    // Example: a header length of 129 with base 32 gives (129 - 32) / 32 = 3 fields. A length
    // below the base gives 0, which is refused.
    const size_t m = plan.header_length >= base ? (plan.header_length - base) / 32 : 0;
    if (m < 1 || m > kMaxPackedFields) {
        return bad("header length " + std::to_string(plan.header_length) + " gives " + std::to_string(m) +
                   " fields, not 1 to 128");
    }
    // Example: a header length of 128 also gives 3 fields, but is below the minimum of 129 and is
    // refused.
    if (plan.header_length < MinimumHeader(plan.version, m)) {
        return bad("header length " + std::to_string(plan.header_length) +
                   " leaves no room for the terminator");
    }
    // Every descriptor must lie within the bytes read, since they are read from `header` directly.
    if (header.size() < kDbDescriptorsAt + kDbDescriptorSize * m) {
        return bad("file ends inside its field descriptors");
    }
    plan.field_count = m;

    // Field scan: the first flagged or date field decides whether the header is kept and whether the
    // last field is left out of the packed records.
    bool drop = false;
    // Only kDbVersion3 and kDbVersion30 tables are scanned. The scan stops at the first field that
    // is either flagged (bits 0x03) or of type 'D'. A flagged field after a date field therefore
    // sets no drop.
    if (plan.version == kDbVersion3 || v30) {
        for (size_t k = 0; k < m; ++k) {
            const uint8_t* d = h + kDbDescriptorsAt + kDbDescriptorSize * k;
            if ((d[kDdFlags] & 0x03) != 0) {
                plan.side_file = drop = true;
                break;
            }
            if (d[kDdType] == 'D') {
                plan.side_file = true;
                break;
            }
        }
    }
    if (plan.side_file) {
        // Example: a non-0x30 header of 129 bytes keeps 128 bytes in the side file.
        plan.side_file_length = v30 ? plan.header_length - 264u : plan.header_length - 1u;
        if (plan.side_file_length > header.size()) return bad("file ends inside its header");
    }

    // Starts at 1 for the deletion flag. Fields of lengths 10, 8 and 1 must give a record length
    // of 20.
    uint32_t sum = 1;
    for (size_t k = 0; k < m; ++k) {
        const uint8_t length = h[kDbDescriptorsAt + kDbDescriptorSize * k + kDdLength];
        if (length == 0) return bad("field " + std::to_string(k + 1) + " has length 0");
        sum += length;
    }
    if (sum != plan.record_length) {
        return bad("record length " + std::to_string(plan.record_length) +
                   " differs from 1 + the field lengths (" + std::to_string(sum) + ")");
    }
    // With drop set the last descriptor is left out, whichever field was flagged. n is 0 only for
    // a single-field table that drops.
    const size_t n = drop ? m - 1 : m;
    if (n == 0) return bad("no field is left to pack");

    plan.packed_header.assign(kPackedHeaderSize + kPackedDescriptorSize * n, 0);
    uint8_t* p = plan.packed_header.data();
    // The packed header takes header bytes 1 to 3, then 8 blanks. The rest stays zero from assign.
    std::memcpy(p, h + 1, 3);
    std::memset(p + 3, ' ', 8);
    // Truncated to 16 bits; counts above 65534 are refused in bfPackTable after this header is
    // written.
    PutLe16(p + kPackedCountAt, static_cast<uint16_t>(plan.record_count));
    p[kPackedFieldCountAt] = static_cast<uint8_t>(n);
    uint16_t from = 1, to = 0;
    for (size_t k = 0; k < n; ++k) {
        const uint8_t* d = h + kDbDescriptorsAt + kDbDescriptorSize * k;
        uint8_t* q = p + kPackedHeaderSize + kPackedDescriptorSize * k;
        // The name is copied up to its first NUL, at most kPackedNameSize bytes. The zero fill
        // ends it.
        std::memcpy(q, d, strnlen(reinterpret_cast<const char*>(d), kPackedNameSize));
        const bool number = PacksAsNumber(static_cast<char>(d[kDdType]));
        const uint8_t length = d[kDdLength];
        // Each field packs either as 'N' or as 'C'; its packed width comes from PackedLength.
        const auto packed = static_cast<uint16_t>(PackedLength(number ? 'N' : 'C', length));
        q[kPdType] = number ? 'N' : 'C';
        q[kPdPackedLength] = static_cast<uint8_t>(packed);
        q[kPdLength] = length;
        q[kPdDecimals] = d[kDdDecimals];
        // `from` starts at 1 to skip the deletion flag, and `to` accumulates packed widths.
        // Example: C10 then N5 give the steps (1, 0) and (11, 10).
        PutLe16(q + kPdOffset, to);
        plan.steps.push_back({from, to, length, number});
        from = static_cast<uint16_t>(from + length);
        to = static_cast<uint16_t>(to + packed);
    }
    if (drop) plan.drop_width = h[kDbDescriptorsAt + kDbDescriptorSize * (m - 1) + kDdLength];
    plan.packed_record_length = to;
    PutLe16(p + kPackedRecordLengthAt, to);
    return PackFailure::None;
}

// `out` must hold count × packed_record_length bytes. The deletion flag is not copied.
void PackRecords(const PackPlan& plan, const uint8_t* records, size_t count, uint8_t* out) {
    for (size_t r = 0; r < count; ++r) {
        for (const PackPlan::Step& step : plan.steps) {
            const uint8_t* s = records + step.from;
            uint8_t* d = out + step.to;
            size_t left = step.length;
            if (!step.number) {
                std::memcpy(d, s, left);
                continue;
            }
            // A digit field of odd length starts with kPadCode in the high nibble. Length 5
            // becomes pad|d0, d1|d2, d3|d4: 3 bytes.
            if (left & 1) {
                *d++ = static_cast<uint8_t>((kPadCode << 4) | kNibbleOf[*s++]);
                --left;
            }
            for (; left != 0; left -= 2, s += 2)
                *d++ = static_cast<uint8_t>((kNibbleOf[s[0]] << 4) | kNibbleOf[s[1]]);
        }
        // Input advances by the full dBase length and output by the packed length, so the steps'
        // offsets apply to each record.
        records += plan.record_length;
        out += plan.packed_record_length;
    }
}

int32_t TablePacker::Fail(PackFailure failure, std::string detail) {
    failure_ = failure;
    // The table's path leads the detail, so logs tell which table failed.
    detail_ = source_name_ + ": " + std::move(detail);
    return 1;
}

// All result state is reset, so a packer reused for another table reports only this one.
int32_t TablePacker::bfPackTable(const std::string& path) {
    failure_ = PackFailure::None;
    detail_.clear();
    wrote_dbi_ = false;
    wrote_dbc_ = false;
    drop_width_ = 0;
    records_packed_ = 0;
    source_name_ = path;
    dbc_name_ = PackedName(path);
    dbi_name_ = HeaderFileName(path);

    platform::File source;
    if (path.empty() || !source.Open(path, "rb")) return Fail(PackFailure::CannotOpen, "cannot be opened");
    std::vector<uint8_t> head(kHeaderBufferSize);
    // `head` shrinks to the bytes actually read. A tiny file gives a short span that PlanPacking
    // rejects.
    head.resize(source.Read(head.data(), head.size()));

    PackPlan plan;
    std::string why;
    // Nothing has been written yet when planning fails.
    if (PlanPacking(head, plan, why) != PackFailure::None) return Fail(PackFailure::BadHeader, why);
    drop_width_ = plan.drop_width;

    // The side file is committed before the dbc is opened; its failure leaves no dbc written.
    if (plan.side_file) {
        platform::ReplacementFile dbi(dbi_name_);
        if (!dbi.Open() || dbi.file().Write(head.data(), plan.side_file_length) != plan.side_file_length ||
            !dbi.Commit()) {
            return Fail(PackFailure::WriteFailed, dbi_name_ + " cannot be written");
        }
        wrote_dbi_ = true;
    } else if (platform::FileExists(dbi_name_)) {
        // A side file from an earlier version of the table would be sent with this one and misread.
        platform::RemoveFile(dbi_name_);
    }

    platform::ReplacementFile dbc(dbc_name_);
    // Header and descriptors go first, so with keep_partial the dbc of TooManyRecords or NoRoom
    // holds just them.
    if (!dbc.Open() ||
        dbc.file().Write(plan.packed_header.data(), plan.packed_header.size()) != plan.packed_header.size()) {
        return Fail(PackFailure::WriteFailed, dbc_name_ + " cannot be written");
    }
    // Ends with result 1, keeping the packed file with what was packed so far (when partial output is
    // kept at all); a file cut short by the table's end or a failed read states the records it holds.
    auto finish_short = [&](PackFailure failure, std::string detail) {
        if (!keep_partial_) {
            dbc.Abandon();
            return Fail(failure, std::move(detail));
        }
        // Only ReadFailed and ShortTable rewrite the count. Example: a header count of 100 with 40
        // records packed stores 40.
        const bool recount = failure == PackFailure::ReadFailed || failure == PackFailure::ShortTable;
        uint8_t count[2];
        PutLe16(count, static_cast<uint16_t>(records_packed_));
        if (recount && records_packed_ != plan.record_count &&
            (!dbc.file().Seek(kPackedCountAt) || dbc.file().Write(count, 2) != 2)) {
            dbc.Abandon();
            return Fail(PackFailure::WriteFailed, dbc_name_ + " cannot be written");
        }
        if (!dbc.Commit()) return Fail(PackFailure::WriteFailed, dbc_name_ + " cannot be written");
        wrote_dbc_ = true;
        return Fail(failure, std::move(detail));
    };

    // Checked after the dbc header is written, unlike header faults.
    if (plan.record_count > kMostPackedRecords) {
        return finish_short(PackFailure::TooManyRecords,
                            std::to_string(plan.record_count) + " records, the handheld takes 65534");
    }
    size_t buffer_size = 0;
    std::unique_ptr<uint8_t[]> buffer = GetWorkBuffer(work_limit_, buffer_size);
    // Each record needs its dBase bytes and its packed bytes in the same buffer. Example: 4096 /
    // (21 + 15) = 113 records a chunk.
    const size_t per_chunk = buffer_size / (size_t{plan.record_length} + plan.packed_record_length);
    if (per_chunk == 0) {
        return finish_short(PackFailure::NoRoom, "a record of " + std::to_string(plan.record_length) +
                                                     " bytes does not fit the work buffer");
    }
    uint8_t* records = buffer.get();
    // The packed area follows the area for dBase records.
    uint8_t* packed = buffer.get() + per_chunk * plan.record_length;
    // The file size a complete table needs; it tells a short table from a failed read.
    const uint64_t needed = plan.header_length + uint64_t{plan.record_count} * plan.record_length;
    uint64_t offset = plan.header_length;
    for (uint32_t left = plan.record_count; left > 0;) {
        const size_t chunk = std::min<size_t>(left, per_chunk);
        // Each chunk seeks to its own offset rather than relying on where the last read stopped.
        if (!source.Seek(static_cast<int64_t>(offset))) {
            return finish_short(PackFailure::ReadFailed,
                                "seek failed after " + std::to_string(records_packed_) + " records");
        }
        // A record read only in part is dropped by the division.
        const size_t whole = source.Read(records, chunk * plan.record_length) / plan.record_length;
        PackRecords(plan, records, whole, packed);
        const size_t bytes = whole * plan.packed_record_length;
        if (dbc.file().Write(packed, bytes) != bytes) {
            dbc.Abandon();
            return Fail(PackFailure::WriteFailed, dbc_name_ + " cannot be written");
        }
        records_packed_ += static_cast<uint32_t>(whole);
        // A read that comes up short ends packing. An unknown size counts as ReadFailed.
        if (whole < chunk) {
            const auto size = source.Size();
            const bool short_file = size && *size < needed;
            return finish_short(short_file ? PackFailure::ShortTable : PackFailure::ReadFailed,
                                (short_file ? "the file holds " : "read failed after ") +
                                    std::to_string(records_packed_) + " of " +
                                    std::to_string(plan.record_count) + " records");
        }
        offset += uint64_t{chunk} * plan.record_length;
        left -= static_cast<uint32_t>(chunk);
    }
    // The dbc is committed only after every counted record was packed.
    if (!dbc.Commit()) return Fail(PackFailure::WriteFailed, dbc_name_ + " cannot be written");
    wrote_dbc_ = true;
    return 0;
}

}  // namespace tarvix::tables
