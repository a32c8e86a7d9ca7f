// The measurement behind the choice of the inflate and CRC-32 library for
// "verify": zlib (streaming) against libdeflate (whole buffers only), on
// 256 MiB of text-like data deflated at level 6, and on 256 MiB of random
// bytes for CRC-32 alone (stored members). Prints one "name MB/s" line each,
// best of three. Built and run by bench/verify.sh.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Runs the work three times and keeps the highest rate, since other load on the machine can only
// slow a run. MB here means 1e6 bytes, so 268,435,456 bytes in 0.5 s count as about 537 MB/s.
double best_mb_per_s(std::size_t bytes, const std::function<void()>& run) {
    double best = 0;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::max(best, static_cast<double>(bytes) / 1e6 / took.count());
    }
    return best;
}

}  // namespace

int main() {
    // 268,435,456 bytes, which still fits zlib's 32-bit uInt counters, so each whole buffer can be
    // handed over in one call.
    constexpr std::size_t size = std::size_t{256} << 20;
    // The fixed seed gives the same words and noise on each run, which keeps results comparable.
    std::mt19937_64 random(1);
    std::vector<std::string> words(4096);
    for (auto& word : words) {
        // Word lengths run from 2 to 10: the remainder is 0 to 8, plus 2.
        for (std::size_t n = 2 + random() % 9; n > 0; --n) word += static_cast<char>('a' + random() % 26);
    }
    std::string text;
    text.reserve(size);
    while (text.size() < size) text += words[random() % words.size()] + (random() % 10 == 0 ? "\n" : " ");
    // The last word may run past the end; the cut brings the text back to exactly the size that
    // the rates and checks use.
    text.resize(size);
    std::string noise(size, '\0');
    for (auto& c : noise) c = static_cast<char>(random());

    z_stream deflater{};
    // Negative window bits select raw deflate without zlib header or trailer, the form
    // libdeflate_deflate_decompress reads below.
    deflateInit2(&deflater, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The bound leaves room for the worst case, so the single Z_FINISH call can complete without a
    // loop.
    std::string packed(deflateBound(&deflater, size), '\0');
    deflater.next_in = reinterpret_cast<Bytef*>(text.data());
    deflater.avail_in = static_cast<uInt>(size);
    deflater.next_out = reinterpret_cast<Bytef*>(packed.data());
    deflater.avail_out = static_cast<uInt>(packed.size());
    deflate(&deflater, Z_FINISH);
    packed.resize(deflater.total_out);
    deflateEnd(&deflater);

    // One 256 KiB window takes the streamed output again and again, so the whole text is never
    // held by the zlib run.
    std::vector<char> out(std::size_t{1} << 18);
    const double zlib_inflate = best_mb_per_s(size, [&] {
        z_stream z{};
        inflateInit2(&z, -MAX_WBITS);
        z.next_in = reinterpret_cast<Bytef*>(packed.data());
        z.avail_in = static_cast<uInt>(packed.size());
        uLong crc = crc32(0, nullptr, 0);
        int result = Z_OK;
        // Goes on while inflate reports progress; both the end of the stream and an error leave
        // the loop. The CRC covers only the bytes written in each round, which is the buffer size
        // less avail_out.
        while (result == Z_OK) {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            result = inflate(&z, Z_NO_FLUSH);
            crc = crc32_z(crc, reinterpret_cast<Bytef*>(out.data()), out.size() - z.avail_out);
        }
        inflateEnd(&z);
        if (result != Z_STREAM_END || crc != crc32_z(0, reinterpret_cast<Bytef*>(text.data()), size)) std::abort();
    });
    std::string whole(size, '\0');
    // Allocated once and shared by the three runs, so its setup is not part of the measured time.
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    const double libdeflate_inflate = best_mb_per_s(size, [&] {
        std::size_t got = 0;
        // With a place given for the actual size, libdeflate reports success even for output that
        // falls short, hence the separate test of got.
        if (libdeflate_deflate_decompress(decompressor, packed.data(), packed.size(), whole.data(), size, &got) !=
                LIBDEFLATE_SUCCESS ||
            got != size) {
            std::abort();
        }
        (void)libdeflate_crc32(0, whole.data(), got);
    });
    libdeflate_free_decompressor(decompressor);
    const double zlib_crc = best_mb_per_s(size, [&] { (void)crc32_z(0, reinterpret_cast<Bytef*>(noise.data()), size); });
    const double libdeflate_crc = best_mb_per_s(size, [&] { (void)libdeflate_crc32(0, noise.data(), size); });

    // Original size over packed size: 2.00 means the text shrank to half.
    std::printf("ratio %.2f\n", static_cast<double>(size) / static_cast<double>(packed.size()));
    std::printf("zlib_inflate_crc %.0f\n", zlib_inflate);
    std::printf("libdeflate_inflate_crc %.0f\n", libdeflate_inflate);
    std::printf("zlib_crc %.0f\n", zlib_crc);
    std::printf("libdeflate_crc %.0f\n", libdeflate_crc);
}
