#include "tsclib/render/label_png.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <vector>

namespace tsclib {

namespace {

// Written from the label's own rows: index 0 is paper (white), 1 a dot
// (black), bit depth 1, no row filters and zlib level 3 (quick to write, and
// the picture is mostly paper). A label with red marks is written with two
// bits a dot and red as index 2.
constexpr uint8_t kPalette[][3] = {{0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}, {0xE0, 0x00, 0x00}};
constexpr int kCompressionLevel = 3;
constexpr uint8_t kRed = 2;

// The label's rows at two bits a dot, with the marks in red.
class MarkedRows {
public:
    explicit MarkedRows(const LabelCanvas& label)
        : label_(label),
          row_bytes_((label.width() + 3) / 4),
          rows_(static_cast<size_t>(row_bytes_) * label.height()) {
        for (int y = 0; y < label.height(); ++y) widen(y);
        for (const RedMark& mark : label.marks())
            for (int y = mark.box.top; y < mark.box.bottom; ++y)
                for (int x = mark.box.left; x < mark.box.right; ++x)
                    if (mark.solid || label.at(x, y)) set(x, y, kRed);
    }
    const uint8_t* row(int y) const { return &rows_[static_cast<size_t>(y) * row_bytes_]; }

private:
    void widen(int y) {
        const uint8_t* source = label_.row(y);
        uint8_t* target = &rows_[static_cast<size_t>(y) * row_bytes_];
        for (int x = 0; x < label_.width(); ++x)
            if ((source[x >> 3] >> (7 - (x & 7))) & 1)
                target[x >> 2] |= static_cast<uint8_t>(1 << (6 - 2 * (x & 3)));
    }
    void set(int x, int y, uint8_t index) {
        uint8_t& byte = rows_[static_cast<size_t>(y) * row_bytes_ + (x >> 2)];
        const int shift = 6 - 2 * (x & 3);
        byte = static_cast<uint8_t>((byte & ~(3 << shift)) | (index << shift));
    }

    const LabelCanvas& label_;
    int row_bytes_;
    std::vector<uint8_t> rows_;
};

// The size of each IDAT chunk but the last.
constexpr std::size_t kChunkData = 8192;
constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kPerceptual = 0;  // the sRGB chunk's rendering intent
constexpr int kMostWindowBits = 15, kMemoryLevel = 8;
// Pictures of up to this much row data get a smaller window, the smallest
// that holds them.
constexpr std::size_t kSmallPicture = 16384;

void put_u32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// A chunk: its length, its type and data, and their CRC.
void put_chunk(std::string& out, const char (&type)[5], const uint8_t* data, std::size_t size) {
    put_u32(out, static_cast<uint32_t>(size));
    const std::size_t start = out.size();
    out.append(type, 4);
    out.append(reinterpret_cast<const char*>(data), size);
    const auto* typed = reinterpret_cast<const Bytef*>(out.data() + start);
    put_u32(out, static_cast<uint32_t>(crc32(0, typed, static_cast<uInt>(size + 4))));
}

// The compressor's window for the row data: the smallest whose half holds
// the data and its lookahead, at least the 512 bytes zlib makes.
int window_bits(std::size_t row_data) {
    int bits = kMostWindowBits;
    if (row_data > kSmallPicture) return bits;
    for (std::size_t half = std::size_t{1} << (bits - 1); row_data + 262 <= half; half >>= 1)
        --bits;
    return std::max(bits, 9);
}

// The stream's header names the smallest window that holds the row data
// (down to 256 bytes), which a decoder then needs no more than.
void name_smallest_window(uint8_t* header, std::size_t row_data) {
    if (row_data > kSmallPicture) return;
    unsigned info = header[0] >> 4;
    for (std::size_t half = std::size_t{1} << (info + 7); row_data <= half && half >= 256;
         half >>= 1)
        --info;
    header[0] = static_cast<uint8_t>((info << 4) | (header[0] & 0x0F));
    const unsigned check = (header[0] << 8) | (header[1] & 0xE0);
    header[1] = static_cast<uint8_t>((header[1] & 0xE0) + 0x1F - check % 0x1F);
}

// The compressor of this thread, kept from picture to picture: reset, not
// made again, unless a picture needs another window.
class Compressor {
public:
    ~Compressor() {
        if (bits_ != 0) deflateEnd(&stream_);
    }
    z_stream* ready(int bits) {
        if (bits_ == bits) return deflateReset(&stream_) == Z_OK ? &stream_ : nullptr;
        if (bits_ != 0) deflateEnd(&stream_);
        bits_ = 0;
        stream_ = z_stream{};
        if (deflateInit2(&stream_, kCompressionLevel, Z_DEFLATED, bits, kMemoryLevel,
                         Z_DEFAULT_STRATEGY) != Z_OK)
            return nullptr;
        bits_ = bits;
        return &stream_;
    }

private:
    z_stream stream_{};
    int bits_ = 0;  // the window of stream_; 0 before it is made
};

// The rows, each after its filter byte (none), compressed into IDAT chunks.
bool put_rows(std::string& png, int height, std::size_t row_bytes,
              const std::function<const uint8_t*(int)>& row) {
    thread_local Compressor compressor;
    const std::size_t row_data = (row_bytes + 1) * height;
    z_stream* stream = compressor.ready(window_bits(row_data));
    if (!stream) return false;
    thread_local std::vector<uint8_t> line, chunk(kChunkData);
    line.resize(row_bytes + 1);
    stream->next_out = chunk.data();
    stream->avail_out = kChunkData;
    bool first = true;  // the chunk that begins with the stream's header
    for (int y = 0; y < height; ++y) {
        line[0] = 0;
        std::copy_n(row(y), row_bytes, line.begin() + 1);
        stream->next_in = line.data();
        stream->avail_in = static_cast<uInt>(line.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        for (;;) {
            const int result = deflate(stream, flush);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return false;
            if (stream->avail_out == 0) {
                if (first) name_smallest_window(chunk.data(), row_data);
                first = false;
                put_chunk(png, "IDAT", chunk.data(), kChunkData);
                stream->next_out = chunk.data();
                stream->avail_out = kChunkData;
                continue;
            }
            if (result == Z_STREAM_END || (flush == Z_NO_FLUSH && stream->avail_in == 0)) break;
        }
    }
    if (stream->avail_out < kChunkData) {
        if (first) name_smallest_window(chunk.data(), row_data);
        put_chunk(png, "IDAT", chunk.data(), kChunkData - stream->avail_out);
    }
    return true;
}

}  // namespace

bool encode_png(const LabelCanvas& label, std::string& png, std::string& error) {
    png.clear();
    const std::unique_ptr<MarkedRows> marked =
        label.marks().empty() ? nullptr : std::make_unique<MarkedRows>(label);
    const int depth = marked ? 2 : 1;
    const std::size_t row_bytes = (static_cast<std::size_t>(label.width()) * depth + 7) / 8;
    try {
        png.append(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
        std::string header;
        put_u32(header, static_cast<uint32_t>(label.width()));
        put_u32(header, static_cast<uint32_t>(label.height()));
        header +=
            {static_cast<char>(depth), 3, 0, 0, 0};  // palette, deflate, no filters, no interlace
        put_chunk(png, "IHDR", reinterpret_cast<const uint8_t*>(header.data()), header.size());
        put_chunk(png, "sRGB", &kPerceptual, 1);
        const std::size_t colours = marked ? 3 : 2;
        put_chunk(png, "PLTE", reinterpret_cast<const uint8_t*>(kPalette), colours * 3);
        const bool compressed = put_rows(png, label.height(), row_bytes, [&](int y) {
            return marked ? marked->row(y) : label.row(y);
        });
        if (!compressed) {
            error = "cannot encode the PNG picture: the compressor failed";
            return false;
        }
        put_chunk(png, "IEND", nullptr, 0);
    } catch (const std::bad_alloc&) {
        error = "cannot encode the PNG picture: out of memory";
        return false;
    }
    return true;
}

}  // namespace tsclib
