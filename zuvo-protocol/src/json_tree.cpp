// Builds the buffered JSON tree with Boost.JSON's SAX parser and words its errors.
#include <zuvo/protocol/json_tree.hpp>

#include <boost/container/small_vector.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>

namespace zuvo::protocol {

namespace json = boost::json;

std::string_view JsonTree::store(std::string_view s) {
    if (s.empty())
        return {};
    if (s.size() > free_size_) {
        constexpr std::size_t chunk_size = 4096;
        const std::size_t size = std::max(chunk_size, s.size());
        // Left uninitialised: every byte handed out is written first.
        chunks_.push_back({std::unique_ptr<char[]>(new char[size]), size});
        free_ = chunks_.back().bytes.get();
        free_size_ = size;
    }
    char* at = free_;
    std::memcpy(at, s.data(), s.size());
    free_ += s.size();
    free_size_ -= s.size();
    return {at, s.size()};
}

void JsonTree::clear() {
    nodes.clear();
    spans.clear();
    kept_.clear();
    scratch_.clear();
    clear_text_list_if_used();
    if (chunks_.empty())
        return;
    if (chunks_.size() > 1) {
        std::size_t total = 0;
        for (const auto& c : chunks_)
            total += c.size;
        chunks_.clear();
        chunks_.push_back({std::unique_ptr<char[]>(new char[total]), total});
    }
    free_ = chunks_.front().bytes.get();
    free_size_ = chunks_.front().size;
}

std::size_t JsonTree::retained_bytes() const {
    std::size_t n = nodes.capacity() * sizeof(JsonNode) + spans.capacity() * sizeof(SourceSpan) +
                    scratch_.capacity();
    for (const auto& c : chunks_)
        n += c.size;
    for (const auto& k : kept_)
        n += k.capacity();
    n += text_list_.capacity() * sizeof(std::string);
    for (const auto& t : text_list_)
        n += t.capacity();
    return n;
}

std::vector<std::string> JsonTree::take_text_list() const {
    std::vector<std::string> out(std::make_move_iterator(text_list_.begin()),
                                 std::make_move_iterator(text_list_.end()));
    clear_text_list();
    return out;
}

void JsonTree::clear_text_list() const {
    constexpr std::size_t max_kept = 4096; // 128 KiB of empty strings
    if (text_list_.capacity() > max_kept)
        text_list_ = std::vector<std::string>();
    else
        text_list_.clear();
    text_list_node_ = no_text_list;
}

std::string_view JsonTree::keep(std::string&& s) {
    kept_.push_back(std::move(s));
    return kept_.back();
}

std::optional<std::string> JsonTree::take_kept_slow(std::string_view text) const {
    for (auto& s : kept_)
        if (!s.empty() && s.data() == text.data() && s.size() == text.size())
            return std::move(s);
    return std::nullopt;
}

std::string position_suffix(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    // The column is that of the last byte read: the offending one, or the last of the text.
    const std::size_t read = std::min(offset + 1, text.size());
    const std::size_t column = read >= line_start ? read - line_start : 0;
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// The most nodes a parse reserves ahead: 1 MiB of them, what the message readers let a tree keep.
constexpr std::size_t max_reserved_nodes = (std::size_t{1} << 20) / sizeof(JsonNode);

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What the text looks like just before a parse error, found by scanning it again. Only runs
// on failure, so the parse itself stays a single pass.
struct ErrorContext {
    enum class Last { start, open_object, open_array, key, colon, value, comma };
    // Where a string stands after a \u escape of a surrogate.
    enum class Surrogate { none, lead, lead_backslash, lead_second_escape, lone_trail };
    std::vector<char> stack;
    Last last = Last::start;
    bool in_string = false;
    bool in_escape = false;
    Surrogate surrogate = Surrogate::none;
    bool in_scalar = false;
    char scalar_first = 0;

    static ErrorContext scan(std::string_view text, std::size_t end) {
        ErrorContext c;
        bool string_is_key = false;
        std::size_t unicode_left = 0;
        unsigned code = 0;
        for (std::size_t i = 0; i < end && i < text.size(); ++i) {
            const char ch = text[i];
            if (c.in_string) {
                if (unicode_left > 0) {
                    const auto h = static_cast<unsigned char>(ch);
                    code = code * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                    if (--unicode_left == 0) {
                        const bool second = c.surrogate == Surrogate::lead_second_escape;
                        if (!second && code >= 0xD800 && code <= 0xDBFF)
                            c.surrogate = Surrogate::lead;
                        else if (!second && code >= 0xDC00 && code <= 0xDFFF)
                            c.surrogate = Surrogate::lone_trail;
                        else
                            c.surrogate = Surrogate::none;
                    }
                } else if (c.in_escape) {
                    c.in_escape = false;
                    if (ch == 'u') {
                        unicode_left = 4;
                        code = 0;
                        c.surrogate = c.surrogate == Surrogate::lead_backslash
                                          ? Surrogate::lead_second_escape
                                          : Surrogate::none;
                    } else {
                        c.surrogate = Surrogate::none;
                    }
                } else if (ch == '\\') {
                    c.in_escape = true;
                    c.surrogate = c.surrogate == Surrogate::lead ? Surrogate::lead_backslash
                                                                 : Surrogate::none;
                } else {
                    c.surrogate = Surrogate::none;
                    if (ch == '"') {
                        c.in_string = false;
                        c.last = string_is_key ? Last::key : Last::value;
                    }
                }
                continue;
            }
            if (c.in_scalar) {
                if (is_ws(ch) || ch == ',' || ch == ']' || ch == '}' || ch == ':') {
                    c.in_scalar = false;
                    c.last = Last::value;
                } else {
                    continue;
                }
            }
            if (is_ws(ch))
                continue;
            switch (ch) {
            case '{':
                c.stack.push_back('{');
                c.last = Last::open_object;
                break;
            case '[':
                c.stack.push_back('[');
                c.last = Last::open_array;
                break;
            case '}':
            case ']':
                if (!c.stack.empty())
                    c.stack.pop_back();
                c.last = Last::value;
                break;
            case ':':
                c.last = Last::colon;
                break;
            case ',':
                c.last = Last::comma;
                break;
            case '"':
                c.in_string = true;
                c.in_escape = false;
                c.surrogate = Surrogate::none;
                unicode_left = 0;
                string_is_key = c.expects_key();
                break;
            default:
                c.in_scalar = true;
                c.scalar_first = ch;
                break;
            }
        }
        return c;
    }

    bool in_object() const { return !stack.empty() && stack.back() == '{'; }
    bool expects_key() const {
        return in_object() && (last == Last::open_object || last == Last::comma);
    }
};

std::string describe_parse_error(std::string_view text, std::size_t offset, json::error_code ec) {
    if (ec == json::error::too_deep)
        return "recursion limit exceeded";
    if (ec == json::error::exponent_overflow)
        return "number out of range";
    const bool at_end = offset >= text.size() || ec == json::error::incomplete;
    const auto c = ErrorContext::scan(text, at_end ? text.size() : offset);
    if (at_end) {
        if (c.in_string)
            return "EOF while parsing a string";
        if (c.in_scalar && c.stack.empty())
            return c.scalar_first == '-' || (c.scalar_first >= '0' && c.scalar_first <= '9')
                       ? "invalid number"
                       : "expected ident";
        if (c.stack.empty() || c.last == ErrorContext::Last::colon ||
            (!c.in_object() && c.last == ErrorContext::Last::comma))
            return "EOF while parsing a value";
        return c.in_object() ? "EOF while parsing an object" : "EOF while parsing a list";
    }
    const auto ch = static_cast<unsigned char>(text[offset]);
    if (c.in_string) {
        using Surrogate = ErrorContext::Surrogate;
        // A leading surrogate must be followed by `\u` and a trailing one.
        if (c.surrogate == Surrogate::lead || c.surrogate == Surrogate::lead_backslash)
            return "unexpected end of hex escape";
        if (c.surrogate == Surrogate::lead_second_escape)
            return std::isxdigit(ch) ? "lone leading surrogate in hex escape" : "invalid escape";
        if (c.surrogate == Surrogate::lone_trail)
            return "lone leading surrogate in hex escape";
        if (ch < 0x20)
            return "control character (\\u0000-\\u001F) found while parsing a string";
        if (ec == json::error::illegal_leading_surrogate ||
            ec == json::error::illegal_trailing_surrogate ||
            ec == json::error::expected_utf16_escape)
            return "lone leading surrogate in hex escape";
        if (c.in_escape || ec == json::error::expected_hex_digit)
            return "invalid escape";
        if (ch >= 0x80)
            return "invalid unicode code point";
        return "invalid escape";
    }
    if (c.in_scalar)
        return c.scalar_first == '-' || (c.scalar_first >= '0' && c.scalar_first <= '9')
                   ? "invalid number"
                   : "expected ident";
    using Last = ErrorContext::Last;
    if (c.expects_key())
        return ch == '}' && c.last == Last::comma ? "trailing comma" : "key must be a string";
    if (c.last == Last::key)
        return "expected `:`";
    if (c.last == Last::value)
        return c.in_object() ? "expected `,` or `}`" : "expected `,` or `]`";
    if (ch == ']' && c.last == Last::comma)
        return "trailing comma";
    if (ch == 't' || ch == 'f' || ch == 'n')
        return "expected ident";
    if (ch == '-' || (ch >= '0' && ch <= '9'))
        return "invalid number";
    return "expected value";
}

class TreeBuilder {
public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    TreeBuilder() = default;
    TreeBuilder(JsonTree& t, std::string_view source, EnvelopeHook* hook, bool keep_spans) {
        start(t, source, hook, keep_spans);
    }

    // Makes the builder ready for a new text into `t`, which is cleared and keeps its storage.
    void start(JsonTree& t, std::string_view source, EnvelopeHook* hook, bool keep_spans) {
        tree = &t;
        source_ = source;
        hook_ = hook;
        watched_key_ = hook ? hook->watched_key() : std::string_view();
        keep_spans_ = keep_spans;
        part_ = &t.scratch();
        hook_error.reset();
        number_out_of_range = false;
        cursor_ = 0;
        key_end_ = SourceSpan::none;
        stack_.clear();
        key_ = {};
        number_.clear();
        has_part_ = false;
        in_object_ = false;
        reserved_long_ = false;
        top_key_pending_ = false;
        first_element_pending_ = false;
        in_list_ = false;
        list_used_ = false;
        slow_ = keep_spans;
        tree->clear();
        // About one node for every 16 bytes of text, but never more than a tree keeps between
        // messages: a message that is one long string (a file chunk) needs a handful of nodes,
        // and reserving by its length cost twice its size.
        tree->nodes.reserve(std::min<std::size_t>(16 + source.size() / 16, max_reserved_nodes));
    }

    JsonTree* tree = nullptr;
    std::optional<ReadError> hook_error;
    bool number_out_of_range = false; // set when a whole number was read and did not fit

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    bool on_object_begin(json::error_code&) { return open(NodeKind::object); }
    bool on_object_end(std::size_t n, json::error_code& ec) { return close(n, ec); }
    bool on_array_begin(json::error_code&) {
        // A member of the top-level object (`key_` is its key) may be the hook's text list.
        const bool top_member = in_object_ && stack_.size() == 1;
        open(NodeKind::array);
        if (top_member && hook_)
            open_list();
        return true;
    }
    bool on_array_end(std::size_t n, json::error_code& ec) { return close(n, ec); }

    // Closes the containers a syntax error left open, so that the tree can be walked.
    void finish_partial() {
        while (!stack_.empty()) {
            const auto idx = stack_.back();
            stack_.pop_back();
            auto& node = tree->nodes[idx];
            node.end = static_cast<std::uint32_t>(tree->nodes.size());
            std::uint32_t n = 0;
            for (auto i = idx + 1; i < node.end; i = tree->nodes[i].end)
                ++n;
            node.size = n;
        }
    }

    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        append_part(s);
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
        key_ = finish_string(s);
        if (keep_spans_) {
            skip_to_token();
            skip_string();
            key_end_ = static_cast<std::uint32_t>(cursor_ - 1);
        }
        // Only keys of the top-level object reach here at depth 1: a top-level array holds no keys.
        if (hook_ && stack_.size() == 1 && key_.size() == watched_key_.size() &&
            key_ == watched_key_) {
            if (auto e = hook_->on_watched_key())
                return fail(std::move(*e), ec);
            top_key_pending_ = true;
        }
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        append_part(s);
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
        if (slow_)
            return on_string_slow(s, ec);
        const auto text = finish_string(s);
        push(NodeKind::string).set_text(text);
        return scalar_done(ec);
    }
    [[gnu::noinline]] bool on_string_slow(json::string_view s, json::error_code& ec) {
        if (in_list_) {
            list_text(s);
            return true; // an element, not a member of the top-level container
        }
        const auto text = finish_string(s);
        push(NodeKind::string).set_text(text);
        span_scalar([this] { skip_string(); });
        return scalar_done(ec);
    }
    bool on_number_part(json::string_view s, json::error_code&) {
        number_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, json::string_view s, json::error_code& ec) {
        const bool negative = number_.empty() ? !s.empty() && s.front() == '-' : number_[0] == '-';
        number_.clear();
        if (i == 0 && negative) {
            // "-0" is held as the floating-point value -0.0.
            push(NodeKind::float64).f64 = -0.0;
        } else {
            push(NodeKind::int64).i64 = i;
        }
        if (keep_spans_)
            span_scalar([this] { skip_number(); });
        return scalar_done(ec);
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code& ec) {
        number_.clear();
        push(NodeKind::uint64).u64 = u;
        if (keep_spans_)
            span_scalar([this] { skip_number(); });
        return scalar_done(ec);
    }
    // The parser's own conversion is not correctly rounded and turns overflow into infinity,
    // so the number's text is read again: the nearest double, or "number out of range".
    bool on_double(double approx, json::string_view s, json::error_code& ec) {
        std::string_view text(s.data(), s.size());
        if (!number_.empty()) {
            number_.append(s.data(), s.size());
            text = number_;
        }
        double d = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
        if (r.ec == std::errc::result_out_of_range) {
            // Too small rounds to zero; too large is an error.
            if (!(std::fabs(approx) < 1.0)) {
                number_.clear();
                number_out_of_range = true;
                ec = json::error::exponent_overflow;
                return false;
            }
            d = text.front() == '-' ? -0.0 : 0.0;
        } else if (r.ec != std::errc{}) {
            d = approx; // not reached: the parser has checked the syntax
        }
        number_.clear();
        push(NodeKind::float64).f64 = d;
        if (keep_spans_)
            span_scalar([this] { skip_number(); });
        return scalar_done(ec);
    }
    bool on_bool(bool b, json::error_code& ec) {
        push(NodeKind::boolean).boolean = b;
        if (keep_spans_)
            span_scalar([this, b] { cursor_ += b ? 4 : 5; });
        return scalar_done(ec);
    }
    bool on_null(json::error_code& ec) {
        push(NodeKind::null);
        if (keep_spans_)
            span_scalar([this] { cursor_ += 4; });
        return scalar_done(ec);
    }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    // Strings from this length on are kept whole rather than copied into the tree's chunks.
    static constexpr std::size_t long_string = 64 * 1024;

    // A string with escapes arrives in parts. The first time one grows long, room for the
    // longest string the text can hold is set aside (untouched memory costs nothing), so that
    // it is never moved while it grows.
    void append_part(json::string_view s) {
        if (!reserved_long_ && part_->size() + s.size() > long_string) {
            part_->reserve(source_.size());
            reserved_long_ = true;
        }
        part_->append(s.data(), s.size());
        has_part_ = true;
    }

    std::string_view finish_string(json::string_view last) {
        if (!has_part_) {
            const char* b = source_.data();
            const char* e = b + source_.size();
            if (last.data() >= b && last.data() + last.size() <= e)
                return {last.data(), last.size()};
            return tree->store({last.data(), last.size()});
        }
        append_part(last);
        has_part_ = false;
        if (part_->size() >= long_string) {
            auto view = tree->keep(std::move(*part_));
            *part_ = std::string();
            return view;
        }
        auto view = tree->store(*part_);
        part_->clear(); // keeps its capacity for the next escaped string
        return view;
    }

    // Makes the array being opened the text list when its key is the hook's, the first time.
    [[gnu::noinline]] void open_list() {
        const auto list_key = hook_->text_list_key;
        if (list_used_ || keep_spans_ || list_key.empty() || key_.size() != list_key.size() ||
            key_ != list_key)
            return;
        list_used_ = true;
        in_list_ = true;
        slow_ = true;
    }

    // A string of the text list, made once at its size: straight from the text or the parser's
    // buffer, or from the parts gathered so far and the last.
    void list_text(json::string_view last) {
        auto& texts = tree->text_list();
        if (!has_part_) {
            texts.emplace_back(last.data(), last.size());
            return;
        }
        has_part_ = false;
        if (part_->size() + last.size() >= long_string) {
            part_->append(last.data(), last.size());
            texts.push_back(std::move(*part_));
            *part_ = std::string();
            return;
        }
        auto& t = texts.emplace_back();
        t.reserve(part_->size() + last.size());
        t.append(*part_).append(last.data(), last.size());
        part_->clear();
    }

    // A value other than a string in the text list: the strings read so far become nodes, and
    // the array is read as nodes from here on.
    void leave_list() {
        in_list_ = false;
        slow_ = keep_spans_;
        auto& texts = tree->text_list();
        for (auto& t : texts) {
            const auto view = t.size() >= long_string ? tree->keep(std::move(t)) : tree->store(t);
            push(NodeKind::string).set_text(view);
        }
        texts.clear();
    }

    // Flattened: the vector's growth is rare, but left as a call it keeps the common path from
    // being inlined.
    [[gnu::flatten]] JsonNode& push(NodeKind kind) {
        if (slow_)
            return push_slow(kind);
        auto& n = tree->nodes.emplace_back();
        n.kind = kind;
        n.end = static_cast<std::uint32_t>(tree->nodes.size());
        if (in_object_)
            n.set_key(key_);
        return n;
    }
    // The same with spans, or after the strings of a text list that meets another value.
    [[gnu::noinline]] JsonNode& push_slow(NodeKind kind) {
        if (in_list_)
            leave_list();
        auto& n = tree->nodes.emplace_back();
        n.kind = kind;
        n.end = static_cast<std::uint32_t>(tree->nodes.size());
        if (in_object_)
            n.set_key(key_);
        if (keep_spans_)
            tree->spans.push_back({in_object_ ? key_end_ : SourceSpan::none});
        return n;
    }

    bool open(NodeKind kind) {
        push(kind);
        if (keep_spans_) {
            skip_to_token();
            tree->spans.back().begin = static_cast<std::uint32_t>(cursor_++);
        }
        if (stack_.empty() && kind == NodeKind::array && hook_)
            first_element_pending_ = true;
        stack_.push_back(static_cast<std::uint32_t>(tree->nodes.size() - 1));
        in_object_ = kind == NodeKind::object;
        return true;
    }

    bool close(std::size_t n, json::error_code& ec) {
        const auto idx = stack_.back();
        stack_.pop_back();
        in_object_ = !stack_.empty() && tree->nodes[stack_.back()].kind == NodeKind::object;
        auto& node = tree->nodes[idx];
        node.end = static_cast<std::uint32_t>(tree->nodes.size());
        node.size = static_cast<std::uint32_t>(n);
        if (slow_) {
            if (in_list_) {
                // Still strings only: the array's node holds none of them.
                in_list_ = false;
                slow_ = keep_spans_;
                node.size = 0;
                tree->set_text_list_node(idx);
            }
            if (keep_spans_) {
                skip_to_token();
                tree->spans[idx].end = static_cast<std::uint32_t>(cursor_++);
            }
        }
        return value_done(idx, ec);
    }

    // Spans are found by following the text with a cursor: the parser has already checked
    // everything up to the value it reports, so only whitespace and separators stand between
    // one token and the next.
    void skip_to_token() {
        while (cursor_ < source_.size() &&
               (is_ws(source_[cursor_]) || source_[cursor_] == ',' || source_[cursor_] == ':'))
            ++cursor_;
    }
    void skip_string() {
        ++cursor_; // the opening quote
        while (cursor_ < source_.size() && source_[cursor_] != '"')
            cursor_ += source_[cursor_] == '\\' ? 2 : 1;
        ++cursor_; // the closing quote
    }
    void skip_number() {
        while (cursor_ < source_.size() &&
               std::strchr("0123456789+-.eE", source_[cursor_]) != nullptr && source_[cursor_])
            ++cursor_;
    }
    template <class Skip> void span_scalar(Skip skip) {
        skip_to_token();
        auto& span = tree->spans.back();
        span.begin = static_cast<std::uint32_t>(cursor_);
        skip();
        span.end = static_cast<std::uint32_t>(cursor_ - 1);
    }

    bool scalar_done(json::error_code& ec) {
        if (hook_ == nullptr || stack_.size() != 1)
            return true; // only members of the top-level container go to the hook
        return value_done(static_cast<std::uint32_t>(tree->nodes.size() - 1), ec);
    }

    // Reports a complete value to the hook when it is a member the hook asked for or the first
    // element of the top-level array.
    bool value_done(std::uint32_t idx, json::error_code& ec) {
        if (!(top_key_pending_ || first_element_pending_) || stack_.size() != 1)
            return true;
        return report(idx, ec);
    }
    bool report(std::uint32_t idx, json::error_code& ec) {
        auto e = top_key_pending_ ? hook_->on_top_value({tree, idx})
                                  : hook_->on_first_element({tree, idx});
        top_key_pending_ = false;
        first_element_pending_ = false;
        if (e)
            return fail(std::move(*e), ec);
        return true;
    }

    bool fail(ReadError e, json::error_code& ec) {
        hook_error = std::move(e);
        ec = json::error::exception;
        return false;
    }

    std::string_view source_;
    EnvelopeHook* hook_ = nullptr;
    std::string_view watched_key_; // the hook's
    bool keep_spans_ = false;
    std::size_t cursor_ = 0;                   // spans only: where the next token is sought
    std::uint32_t key_end_ = SourceSpan::none; // spans only: of the last key
    // The open containers; most texts nest only a few deep, so this needs no allocation.
    boost::container::small_vector<std::uint32_t, 32> stack_;
    std::string_view key_;
    std::string* part_ = nullptr; // the tree's scratch
    std::string number_; // a number split across input buffers
    bool has_part_ = false;
    bool in_object_ = false; // the innermost open container is an object
    bool reserved_long_ = false;
    bool top_key_pending_ = false;       // the hook wants the value of the last top-level key
    bool first_element_pending_ = false; // the hook wants the first element of the top array
    bool in_list_ = false;   // the innermost open container is the text list, strings only so far
    bool slow_ = false;      // spans are kept or a text list is open: more than a node per value
    bool list_used_ = false; // a text list was begun in this text
};

} // namespace

namespace {

json::parse_options make_options(ParseOptions options) {
    json::parse_options opt;
    opt.max_depth = options.max_depth;
    return opt;
}

// Where reading stopped for an error: an overflowing number is reported at its last digit.
std::size_t error_offset(const TreeBuilder& h, std::size_t consumed) {
    return h.number_out_of_range ? consumed - 1 : consumed;
}

// The error that stopped the parser, with its position.
ReadError parse_error(const TreeBuilder& h, json::error_code ec, std::size_t consumed,
                      std::string_view text) {
    if (h.hook_error) {
        auto e = *h.hook_error;
        e.message += position_suffix(text, consumed == 0 ? 0 : consumed - 1);
        return e;
    }
    ReadErrorKind kind = ReadErrorKind::syntax;
    if (ec == json::error::too_deep)
        kind = ReadErrorKind::recursion_limit;
    else if (ec == json::error::incomplete ||
             (consumed >= text.size() && ec != json::error::exponent_overflow))
        kind = ReadErrorKind::eof;
    auto message = describe_parse_error(text, consumed, ec);
    message += text.empty() ? std::string(" at line 1 column 0")
                            : position_suffix(text, error_offset(h, consumed));
    return ReadError{kind, std::move(message)};
}

// Runs the parser over the whole text into `tree`; on failure the tree holds what was read so
// far.
struct RawParse {
    json::basic_parser<TreeBuilder> parser;
    json::error_code ec;
    std::size_t consumed = 0;

    RawParse(JsonTree& tree, std::string_view text, EnvelopeHook* hook, ParseOptions options)
        : parser(make_options(options), tree, text, hook, options.keep_spans) {
        consumed = parser.write_some(false, text.data(), text.size(), ec);
    }

    ReadError error(std::string_view text) { return parse_error(parser.handler(), ec, consumed, text); }
    std::size_t error_offset() const { return protocol::error_offset(parser.handler(), consumed); }
};

} // namespace

std::optional<ReadError> parse_json_into(JsonTree& tree, std::string_view text,
                                         std::size_t& consumed, EnvelopeHook* hook,
                                         ParseOptions options) {
    RawParse p(tree, text, hook, options);
    consumed = p.consumed;
    if (p.ec)
        return p.error(text);
    return std::nullopt;
}

struct TreeParser::Impl {
    json::basic_parser<TreeBuilder> parser{make_options({})};
};

TreeParser::TreeParser() : impl_(std::make_unique<Impl>()) {}
TreeParser::~TreeParser() = default;

std::optional<ReadError> TreeParser::parse(JsonTree& tree, std::string_view text,
                                           std::size_t& consumed, EnvelopeHook* hook) {
    auto& parser = impl_->parser;
    parser.reset();
    parser.handler().start(tree, text, hook, false);
    json::error_code ec;
    consumed = parser.write_some(false, text.data(), text.size(), ec);
    if (ec) [[unlikely]]
        return parse_error(parser.handler(), ec, consumed, text);
    return std::nullopt;
}

Result<JsonTree> parse_json(std::string_view text, std::size_t& consumed, EnvelopeHook* hook,
                            ParseOptions options) {
    JsonTree tree;
    if (auto e = parse_json_into(tree, text, consumed, hook, options))
        return std::move(*e);
    return tree;
}

PartialParse parse_json_partial(std::string_view text, ParseOptions options) {
    PartialParse out;
    RawParse p(out.tree, text, nullptr, options);
    out.consumed = p.consumed;
    if (p.ec) {
        out.error = p.error(text);
        out.error_offset = p.error_offset();
        p.parser.handler().finish_partial();
    }
    return out;
}

std::optional<ReadError> check_trailing(std::string_view text, std::size_t consumed) {
    for (std::size_t i = consumed; i < text.size(); ++i) {
        if (!is_ws(text[i]))
            return ReadError{ReadErrorKind::trailing_characters,
                             "trailing characters" + position_suffix(text, i)};
    }
    return std::nullopt;
}

namespace {

void append_value(JsonTree& t, const json::value& v, std::string_view key) {
    const auto idx = static_cast<std::uint32_t>(t.nodes.size());
    t.nodes.emplace_back();
    auto set = [&](auto&& fn) {
        auto& n = t.nodes[idx];
        n.set_key(key);
        fn(n);
    };
    switch (v.kind()) {
    case json::kind::null:
        set([](JsonNode& n) { n.kind = NodeKind::null; });
        break;
    case json::kind::bool_:
        set([&](JsonNode& n) {
            n.kind = NodeKind::boolean;
            n.boolean = v.get_bool();
        });
        break;
    case json::kind::int64:
        set([&](JsonNode& n) {
            n.kind = NodeKind::int64;
            n.i64 = v.get_int64();
        });
        break;
    case json::kind::uint64:
        set([&](JsonNode& n) {
            n.kind = NodeKind::uint64;
            n.u64 = v.get_uint64();
        });
        break;
    case json::kind::double_:
        set([&](JsonNode& n) {
            n.kind = NodeKind::float64;
            n.f64 = v.get_double();
        });
        break;
    case json::kind::string: {
        auto text = t.store(std::string_view(v.get_string().data(), v.get_string().size()));
        set([&](JsonNode& n) {
            n.kind = NodeKind::string;
            n.set_text(text);
        });
        break;
    }
    case json::kind::array: {
        const auto& a = v.get_array();
        set([&](JsonNode& n) {
            n.kind = NodeKind::array;
            n.size = static_cast<std::uint32_t>(a.size());
        });
        for (const auto& e : a)
            append_value(t, e, {});
        break;
    }
    case json::kind::object: {
        const auto& o = v.get_object();
        std::vector<const json::key_value_pair*> members;
        for (const auto& kv : o)
            members.push_back(&kv);
        std::sort(members.begin(), members.end(),
                  [](auto* a, auto* b) { return a->key() < b->key(); });
        set([&](JsonNode& n) {
            n.kind = NodeKind::object;
            n.size = static_cast<std::uint32_t>(members.size());
        });
        for (const auto* kv : members)
            append_value(t, kv->value(), t.store(std::string_view(kv->key().data(), kv->key().size())));
        break;
    }
    }
    t.nodes[idx].end = static_cast<std::uint32_t>(t.nodes.size());
}

} // namespace

JsonTree tree_from_value(const json::value& v) {
    JsonTree t;
    append_value(t, v, {});
    return t;
}

json::value to_value(JsonRef ref) {
    const auto& n = ref.node();
    switch (n.kind) {
    case NodeKind::null:
        return nullptr;
    case NodeKind::boolean:
        return n.boolean;
    case NodeKind::int64:
        return n.i64;
    case NodeKind::uint64:
        return n.u64;
    case NodeKind::float64:
        return n.f64;
    case NodeKind::string:
        return json::string(n.text());
    case NodeKind::array: {
        json::array a;
        a.reserve(n.size);
        for (auto e : ref)
            a.push_back(to_value(e));
        return a;
    }
    case NodeKind::object: {
        json::object o;
        o.reserve(n.size);
        for (auto m : ref)
            o[m.node().key()] = to_value(m);
        return o;
    }
    }
    return nullptr;
}

} // namespace zuvo::protocol
