// The buffered JSON tree that every wire record is read from: members kept in document order,
// repeated keys kept, integers told apart from floating-point numbers.
#pragma once

#include <zuvo/protocol/error.hpp>

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::protocol {

enum class NodeKind : std::uint8_t { null, boolean, int64, uint64, float64, string, array, object };

// One value of the tree, in 32 bytes. Containers are followed by their children in document
// order; `end` is the index one past the container's last descendant, so siblings are found by
// jumping from one `end` to the next.
struct JsonNode {
    NodeKind kind = NodeKind::null;
    bool boolean = false;
    std::uint32_t end = 0;      // one past the subtree
    std::uint32_t size = 0;     // direct children of a container; the length of a string
    std::uint32_t key_size = 0; // of the member key
    const char* key_data = nullptr;
    union {
        std::int64_t i64;
        std::uint64_t u64;
        double f64;
        const char* text_data; // a string's bytes
    };
    JsonNode() : i64(0) {}

    // The member key when the parent is an object.
    std::string_view key() const { return {key_data, key_size}; }
    // The value of a string.
    std::string_view text() const { return {text_data, size}; }
    void set_key(std::string_view k) {
        key_data = k.data();
        key_size = static_cast<std::uint32_t>(k.size());
    }
    void set_text(std::string_view t) {
        text_data = t.data();
        size = static_cast<std::uint32_t>(t.size());
    }
};
static_assert(sizeof(JsonNode) == 32);

// Where a value stands in its source text, as byte offsets; kept only when asked for.
struct SourceSpan {
    static constexpr std::uint32_t none = UINT32_MAX;
    std::uint32_t key_end = none; // the closing quote of the member's key
    std::uint32_t begin = none;   // the value's first byte
    std::uint32_t end = none;     // its last byte; none for a container the text never closed
};

// A parsed document. Strings either point into the source text (when they hold no escapes)
// or into storage owned by the tree, so the source text must outlive the tree. A tree can be
// parsed into again (`parse_json_into`): it keeps its storage, so a reader that parses many
// texts allocates only when a text is larger than those before.
class JsonTree {
public:
    std::vector<JsonNode> nodes;
    std::vector<SourceSpan> spans; // one per node, or empty

    const JsonNode& operator[](std::uint32_t i) const { return nodes[i]; }

    // Copies an unescaped string into storage that lives as long as the tree.
    std::string_view store(std::string_view s);
    // Keeps a long unescaped string as it is, without copying it.
    std::string_view keep(std::string&& s);
    // The kept string that `text` views, moved out so that a record need not copy it; none when
    // `text` is not a whole kept string. The tree still views the same bytes, which now belong
    // to the returned string.
    std::optional<std::string> take_kept(std::string_view text) const {
        if (kept_.empty())
            return std::nullopt;
        return take_kept_slow(text);
    }

    // Where the parser assembles a string that holds escapes; kept with the tree's storage.
    std::string& scratch() { return scratch_; }

    // One array of the text may have been read as a list of strings rather than as nodes (see
    // EnvelopeHook::text_list_key): its node stays in the tree, with no children, and its
    // strings wait here until a record takes them.
    static constexpr std::uint32_t no_text_list = UINT32_MAX;
    bool is_text_list(std::uint32_t index) const { return index == text_list_node_; }
    // The list's strings, moved out into a vector of their number; the node is then an empty
    // array.
    std::vector<std::string> take_text_list() const;
    // The parser's side: where the strings are made, and the node they belong to once the
    // array is closed.
    std::vector<std::string>& text_list() { return text_list_; }
    void set_text_list_node(std::uint32_t index) { text_list_node_ = index; }

    // Empties the tree and keeps its storage: the string chunks become one chunk of their
    // total size, so that a text like the last one needs no allocation.
    void clear();
    // The bytes of storage the tree holds.
    std::size_t retained_bytes() const;

private:
    std::optional<std::string> take_kept_slow(std::string_view text) const;
    void clear_text_list() const;
    void clear_text_list_if_used() const {
        if (text_list_node_ != no_text_list || !text_list_.empty())
            clear_text_list();
    }

    struct Chunk {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
    };
    // Strings that held escapes, packed into chunks so that most need no allocation of their own.
    std::vector<Chunk> chunks_;
    char* free_ = nullptr;
    std::size_t free_size_ = 0;
    mutable std::vector<std::string> kept_; // long ones, each in its own allocation
    std::string scratch_;
    mutable std::vector<std::string> text_list_;
    mutable std::uint32_t text_list_node_ = no_text_list;
};

// A reference to one value of a tree.
struct JsonRef {
    const JsonTree* tree = nullptr;
    std::uint32_t index = 0;

    const JsonNode& node() const { return tree->nodes[index]; }
    NodeKind kind() const { return node().kind; }
    bool is_null() const { return kind() == NodeKind::null; }

    // Children of a container, in document order.
    class Iterator {
    public:
        Iterator(const JsonTree* t, std::uint32_t i) : t_(t), i_(i) {}
        JsonRef operator*() const { return {t_, i_}; }
        Iterator& operator++() {
            i_ = t_->nodes[i_].end;
            return *this;
        }
        bool operator!=(const Iterator& o) const { return i_ != o.i_; }
        bool operator==(const Iterator& o) const { return i_ == o.i_; }

    private:
        const JsonTree* t_;
        std::uint32_t i_;
    };
    Iterator begin() const { return {tree, index + 1}; }
    Iterator end() const { return {tree, node().end}; }
    std::uint32_t size() const { return node().size; }
};

struct ParseOptions {
    std::size_t max_depth = 127;
    bool keep_spans = false; // fill JsonTree::spans
};

// Hooks called while the top-level value is parsed, so that envelope checks happen in
// document order together with syntax errors. The hook watches one key of the top-level
// object; the parser compares keys itself, so the other members cost no call.
class EnvelopeHook {
public:
    explicit EnvelopeHook(std::string_view watched_key) : watched_key_(watched_key) {}
    virtual ~EnvelopeHook() = default;
    std::string_view watched_key() const { return watched_key_; }
    // The watched key, met as a key of the top-level object (again when repeated); return an
    // error to stop parsing at this point.
    virtual std::optional<ReadError> on_watched_key() = 0;
    // The value that follows the watched key; `ref` is complete.
    virtual std::optional<ReadError> on_top_value(JsonRef ref) = 0;
    // The first element of a top-level array.
    virtual std::optional<ReadError> on_first_element(JsonRef ref) = 0;

    // A key of the top-level object whose value, when it is an array of strings only, is read
    // into the tree's text list (JsonTree::take_text_list) instead of string nodes, so that a
    // record can own the strings as they were made. Set by the hook as it learns what it reads
    // (empty: none); the first such member is the one read so, and an array that holds any
    // other value becomes nodes as usual from that value on.
    std::string_view text_list_key;

private:
    std::string_view watched_key_;
};

// Parses one JSON value. Syntax, end-of-input and nesting errors and the errors of the hook
// carry " at line L column C". `consumed` receives the offset where the value ended.
Result<JsonTree> parse_json(std::string_view text, std::size_t& consumed,
                            EnvelopeHook* hook = nullptr, ParseOptions options = {});

// The same, into `tree`, which is cleared first and keeps its storage; on failure the tree
// holds what was read before the error.
std::optional<ReadError> parse_json_into(JsonTree& tree, std::string_view text,
                                         std::size_t& consumed, EnvelopeHook* hook = nullptr,
                                         ParseOptions options = {});

// A parser kept for many texts, as `parse_json_into` with the default options: its own state is
// reset for each text rather than built anew, which counts for small texts.
class TreeParser {
public:
    TreeParser();
    ~TreeParser();
    TreeParser(const TreeParser&) = delete;
    TreeParser& operator=(const TreeParser&) = delete;

    std::optional<ReadError> parse(JsonTree& tree, std::string_view text, std::size_t& consumed,
                                   EnvelopeHook* hook = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The outcome of parsing a text that may be malformed: every value completed before a syntax
// error is in the tree, and containers still open there hold what they had (their span ends
// nowhere). `error` carries its position; `error_offset` is where reading stopped.
struct PartialParse {
    JsonTree tree;
    std::optional<ReadError> error;
    std::size_t error_offset = 0;
    std::size_t consumed = 0;
};

PartialParse parse_json_partial(std::string_view text, ParseOptions options = {});

// "trailing characters at line L column C" when anything but whitespace follows `consumed`.
std::optional<ReadError> check_trailing(std::string_view text, std::size_t consumed);

// " at line L column C" for a byte offset of `text` (C is 1-based, 0 for the empty text).
std::string position_suffix(std::string_view text, std::size_t offset);

// Builds a tree from a generic JSON value; object members are taken in ascending key order.
JsonTree tree_from_value(const boost::json::value& v);

// Converts a subtree into a generic JSON value (repeated keys: the later value wins).
boost::json::value to_value(JsonRef ref);

} // namespace zuvo::protocol
