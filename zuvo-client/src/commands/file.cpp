// The file commands. Listing, reading and writing take the reply that names the same project
// and path; the tree-changing actions carry a request id and take the reply with that id.
//
// `write` guards against lost updates unless `--force` is given: it first reads the file's
// current digest and sends it as the write's base, so a change made by someone else between
// the two requests is refused by the daemon as a conflict instead of being overwritten.
#include "commands/file.hpp"

#include "commands/project_common.hpp"
#include "utf8.hpp"

#include <zuvo/util/terminal_text.hpp>

#include <fmt/format.h>

#include <iterator>
#include <ostream>
#include <sstream>

namespace zuvo::client {

namespace asio = boost::asio;
using namespace protocol;
using connect::Connection;

util::Result<std::string> read_utf8_input(std::istream& in) {
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad())
        return util::Error::msg("could not read standard input");
    std::string text = std::move(all).str();
    if (!is_valid_utf8(text))
        return util::Error::msg("stream did not contain valid UTF-8");
    return text;
}

namespace {

std::string kind_label(FsEntryKind k) {
    switch (k) {
    case FsEntryKind::dir:
        return "dir";
    case FsEntryKind::file:
        return "file";
    case FsEntryKind::symlink:
        return "link";
    }
    return "file";
}

void print_listing(const msg::ProjectFileList& l, std::ostream& out) {
    if (l.entries.empty()) {
        out << (l.path.empty() ? std::string("/") : util::printable_line(l.path)) << ": empty\n";
        return;
    }
    for (const auto& e : l.entries) {
        const bool is_file = e.kind == FsEntryKind::file;
        const std::string size = is_file ? std::to_string(e.size) : std::string();
        out << fmt::format("{:<6} {:>10}  {}{}\n", kind_label(e.kind), size,
                           util::printable_line(e.path), is_file ? "" : "/");
    }
}

// Replies about one path of one project: listing, content, saved, conflict and file errors.
template <class T> auto about(const Uuid& project, const std::string& path) {
    return [project, path](const ServerMessage& m) {
        return reply_is<T>(m, [&](const T& r) {
            return r.project_id == project && same_project_path(r.path, path);
        });
    };
}

// Sends the request and takes the first reply of one of the kinds R about this project and path,
// or the file error about them. (Not a coroutine: the test goes on as a std::function holding
// its own copies, so no coroutine frame holds a lambda.)
template <class... R>
asio::awaitable<util::Result<ServerMessage>>
path_reply(const ClientMessage& request, const Uuid& project, const std::string& path,
           Connection& c, Console& console) {
    return request_reply_fn(c, request, console, [project, path](const ServerMessage& m) {
        return (about<R>(project, path)(m) || ...) ||
               about<msg::ProjectFileError>(project, path)(m);
    });
}

util::Error file_failure(const ServerMessage& m) {
    return util::Error::msg(fmt::format("error: {}", protocol::get<msg::ProjectFileError>(m).message));
}

asio::awaitable<BodyResult> run_ls(const file_action::Ls& a, Connection& c, Console& console) {
    const ClientMessage request{request::ListProjectFiles{
        .project_id = a.project_id,
        .path = a.path.empty() ? std::nullopt : std::optional(a.path),
    }};
    auto reply =
        co_await path_reply<msg::ProjectFileList>(request, a.project_id, a.path, c, console);
    if (!reply)
        co_return reply.error();
    if (auto* l = protocol::get_if<msg::ProjectFileList>(&*reply)) {
        print_listing(*l, console.out);
        co_return 0;
    }
    co_return file_failure(*reply);
}

asio::awaitable<BodyResult> run_read(const file_action::Read& a, Connection& c, Console& console) {
    const ClientMessage request{request::ReadProjectFile{a.project_id, a.path}};
    auto reply =
        co_await path_reply<msg::ProjectFileContent>(request, a.project_id, a.path, c, console);
    if (!reply)
        co_return reply.error();
    if (auto* r = protocol::get_if<msg::ProjectFileContent>(&*reply)) {
        console.out << r->content; // exactly as received: `read > f` reproduces the file
        co_return 0;
    }
    co_return file_failure(*reply);
}

// The digest of the file as it is now, the base of a guarded write; none when the daemon
// cannot read it (a file that does not exist yet is written without a base).
asio::awaitable<util::Result<std::optional<std::string>>>
current_digest(const file_action::Write& a, Connection& c, Console& console) {
    const ClientMessage request{request::ReadProjectFile{a.project_id, a.path}};
    auto reply =
        co_await path_reply<msg::ProjectFileContent>(request, a.project_id, a.path, c, console);
    if (!reply)
        co_return reply.error();
    if (auto* r = protocol::get_if<msg::ProjectFileContent>(&*reply))
        co_return std::optional<std::string>(r->sha256);
    co_return std::optional<std::string>();
}

asio::awaitable<BodyResult> run_write(const file_action::Write& a, Connection& c,
                                      Console& console) {
    auto content = read_utf8_input(console.in);
    if (!content)
        co_return content.error();
    std::optional<std::string> base;
    if (!a.force) {
        auto digest = co_await current_digest(a, c, console);
        if (!digest)
            co_return digest.error();
        base = std::move(*digest);
    }
    const ClientMessage request{request::WriteProjectFile{
        .project_id = a.project_id,
        .path = a.path,
        .content = std::move(*content),
        .base_sha256 = std::move(base),
    }};
    auto reply = co_await path_reply<msg::ProjectFileSaved, msg::ProjectFileWriteConflict>(
        request, a.project_id, a.path, c, console);
    if (!reply)
        co_return reply.error();
    if (auto* s = protocol::get_if<msg::ProjectFileSaved>(&*reply)) {
        console.err << "Saved: " << util::printable_line(s->path) << '\n';
        co_return 0;
    }
    if (auto* w = protocol::get_if<msg::ProjectFileWriteConflict>(&*reply))
        co_return util::Error::msg(
            fmt::format("write conflict on '{}': on-disk sha256={}; use --force to overwrite",
                        w->path, w->current_sha256));
    co_return file_failure(*reply);
}

// touch, mkdir, mv, cp and rm: the request, the reply with its request id, one printed line.
asio::awaitable<BodyResult> run_tree_action(const ClientMessage& request, const std::string& id,
                                            std::string_view prefix, std::string_view suffix,
                                            Connection& c, Console& console) {
    auto accept = [&](const ServerMessage& m) {
        return reply_is<msg::ProjectFsActionResult>(
                   m, [&](const auto& r) { return r.request_id == id; }) ||
               reply_is<msg::ProjectFsActionError>(
                   m, [&](const auto& r) { return r.request_id == id; });
    };
    auto reply = co_await request_reply(c, request, console, accept);
    if (!reply)
        co_return reply.error();
    if (auto* e = protocol::get_if<msg::ProjectFsActionError>(&*reply))
        co_return util::Error::msg(fmt::format("error: {}", e->message));
    console.out << prefix
                << util::printable_line(protocol::get<msg::ProjectFsActionResult>(*reply).path)
                << suffix << '\n';
    co_return 0;
}

} // namespace

asio::awaitable<BodyResult> run_file_command(const FileAction& action, Connection& c,
                                             Console& console) {
    if (auto* l = std::get_if<file_action::Ls>(&action))
        co_return co_await run_ls(*l, c, console);
    if (auto* r = std::get_if<file_action::Read>(&action))
        co_return co_await run_read(*r, c, console);
    if (auto* w = std::get_if<file_action::Write>(&action))
        co_return co_await run_write(*w, c, console);

    const std::string id = new_uuid_v4().to_string();
    std::optional<ClientMessage> request;
    std::string_view prefix;
    std::string_view suffix;
    if (auto* t = std::get_if<file_action::Touch>(&action)) {
        request.emplace(request::CreateProjectFile{t->project_id, t->path, id});
        prefix = "Created: ";
    } else if (auto* d = std::get_if<file_action::Mkdir>(&action)) {
        request.emplace(request::CreateProjectDirectory{d->project_id, d->path, id});
        prefix = "Created: ";
        suffix = "/";
    } else if (auto* m = std::get_if<file_action::Mv>(&action)) {
        request.emplace(request::MoveProjectEntry{m->project_id, m->from, m->to, id});
        prefix = "Moved to: ";
    } else if (auto* p = std::get_if<file_action::Cp>(&action)) {
        request.emplace(request::CopyProjectEntry{p->project_id, p->from, p->to, id});
        prefix = "Copied to: ";
    } else {
        const auto& rm = std::get<file_action::Rm>(action);
        request.emplace(request::DeleteProjectEntry{rm.project_id, rm.path, id});
        prefix = "Deleted: ";
    }
    co_return co_await run_tree_action(*request, id, prefix, suffix, c, console);
}

} // namespace zuvo::client
