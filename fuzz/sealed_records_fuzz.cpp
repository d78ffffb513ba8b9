// Fuzzes the reader of an encrypted tunnel stream's sealed records, under a fixed key: the
// fuzzer picks the records (their lengths, and whether the end record follows), the damage done
// to the sealed bytes (changed bytes, bytes put in, a cut) and the sizes of the reads. The
// reader must give exactly the plaintext of the records that arrived unharmed, in order, and
// then a clean end only when the end record itself arrived unharmed; any other stream ends in an
// error, never in plaintext past the damage.
#include <zuvo/tunnel/records.hpp>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zuvo::tunnel::secure::Key;
using zuvo::tunnel::secure::RecordReader;
using zuvo::tunnel::secure::Sealer;

constexpr Key key = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr std::size_t max_records = 8;
constexpr std::size_t max_read = 70000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);

    // The sealed stream, with where each record ends and the plaintext it carries.
    Sealer sealer(key, true);
    std::string sealed;
    std::vector<std::size_t> record_end;
    std::vector<std::string> record_plain;
    const auto records = in.ConsumeIntegralInRange<std::size_t>(0, max_records);
    for (std::size_t i = 0; i < records; ++i) {
        // Mostly short records, so that many inputs run; now and then one up to the largest.
        const auto len = in.ConsumeIntegralInRange<std::size_t>(
            0, in.ConsumeBool() ? zuvo::tunnel::secure::max_record_plaintext : 64);
        std::string plain(len, static_cast<char>('a' + i));
        if (!sealer.seal(zuvo::tunnel::secure::data_record, plain, sealed))
            __builtin_trap();
        record_end.push_back(sealed.size());
        record_plain.push_back(std::move(plain));
    }
    const bool end_record = in.ConsumeBool();
    if (end_record) {
        if (!sealer.seal(zuvo::tunnel::secure::end_record, {}, sealed))
            __builtin_trap();
        record_end.push_back(sealed.size());
        record_plain.emplace_back();
    }

    // The damage: changed bytes, bytes put in, and a cut.
    std::string stream = sealed;
    const auto harms = in.ConsumeIntegralInRange<int>(0, 3);
    for (int h = 0; h < harms; ++h) {
        const auto at = in.ConsumeIntegralInRange<std::size_t>(0, stream.size());
        switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            if (at < stream.size())
                stream[at] = static_cast<char>(stream[at] ^ in.ConsumeIntegralInRange<int>(1, 255));
            break;
        case 1:
            stream.insert(at, in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(1, 64)));
            break;
        default:
            stream.resize(at);
            break;
        }
    }
    std::vector<std::size_t> read_sizes, chunk_sizes;
    for (auto n = in.ConsumeIntegralInRange<int>(0, 8); n > 0; --n)
        read_sizes.push_back(in.ConsumeIntegralInRange<std::size_t>(1, max_read));
    for (auto n = in.ConsumeIntegralInRange<int>(0, 8); n > 0; --n)
        chunk_sizes.push_back(in.ConsumeIntegralInRange<std::size_t>(1, max_read));
    if (read_sizes.empty())
        read_sizes.push_back(4096);
    if (chunk_sizes.empty())
        chunk_sizes.push_back(65536);

    // What must come out: the records wholly before the first harmed byte.
    const auto common = std::min(stream.size(), sealed.size());
    std::size_t first_harm = static_cast<std::size_t>(
        std::mismatch(stream.begin(), stream.begin() + common, sealed.begin()).first -
        stream.begin());
    if (stream.size() == sealed.size() && first_harm == sealed.size())
        first_harm = SIZE_MAX; // unharmed
    std::string expected;
    bool expect_end = false;
    for (std::size_t i = 0; i < record_end.size() && record_end[i] <= first_harm; ++i) {
        expected += record_plain[i];
        if (end_record && i + 1 == record_end.size())
            expect_end = true;
    }

    RecordReader reader(key);
    static std::vector<char> buffer(max_read);
    std::string out;
    std::size_t fed = 0;
    RecordReader::Status last = RecordReader::Status::need_more;
    for (std::size_t step = 0; last != RecordReader::Status::ended &&
                               last != RecordReader::Status::failed;
         ++step) {
        const auto want = read_sizes[step % read_sizes.size()];
        const auto r = reader.read(std::span<char>(buffer.data(), want));
        last = r.status;
        if (r.status == RecordReader::Status::data) {
            if (r.size == 0 || r.size > want)
                __builtin_trap();
            out.append(buffer.data(), r.size);
        } else if (r.status == RecordReader::Status::need_more) {
            const auto space = reader.space();
            if (space.empty())
                __builtin_trap(); // the buffer always has room for a whole record
            const auto n =
                std::min({chunk_sizes[step % chunk_sizes.size()], space.size(), stream.size() - fed});
            std::memcpy(space.data(), stream.data() + fed, n);
            fed += n;
            reader.received(n);
        } else if (r.size != 0) {
            __builtin_trap();
        }
    }
    if (out != expected)
        __builtin_trap();
    if (expect_end != (last == RecordReader::Status::ended))
        __builtin_trap();
    // The outcome stays.
    if (reader.read(std::span<char>(buffer.data(), 1)).status != last)
        __builtin_trap();
    return 0;
}
