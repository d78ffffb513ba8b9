// Fuzzes the list scanner that reads a session list record by record: whenever it reads a
// message to the end, the full reader reads the same message, as a session list with the same
// records in the same order. (When it gives up, the caller reads the message whole, so the
// errors are the full reader's by construction.)
#include <zuvo/protocol/list_stream.hpp>
#include <zuvo/protocol/messages.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace msg = zuvo::protocol::msg;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<zuvo::protocol::SessionInfo> each;
    const bool scanned =
        zuvo::protocol::read_list_each<msg::SessionList, zuvo::protocol::SessionInfo>(
            text, "sessions",
            [&](zuvo::protocol::SessionInfo&& s) { each.push_back(std::move(s)); });

    zuvo::protocol::detail::ListScan scan;
    if (zuvo::protocol::detail::scan_list(text, "sessions", scan)) {
        // The list lies inside the text, its elements inside the list, in order.
        if (scan.list_begin >= scan.list_end || scan.list_end > text.size() ||
            text[scan.list_begin] != '[' || text[scan.list_end - 1] != ']')
            __builtin_trap();
        std::size_t at = scan.list_begin + 1;
        for (auto [begin, end] : scan.elements) {
            if (begin < at || end <= begin || end >= scan.list_end)
                __builtin_trap();
            at = end;
        }
    } else if (scanned) {
        __builtin_trap();
    }

    if (!scanned)
        return 0;
    auto whole = zuvo::protocol::from_str<zuvo::protocol::ServerMessage>(text);
    if (!whole)
        __builtin_trap();
    const auto* list = zuvo::protocol::get_if<msg::SessionList>(&*whole);
    if (list == nullptr || list->sessions != each)
        __builtin_trap();
    return 0;
}
