// The project commands: one request each, the reply that names the same project, and the
// printed result. Daemon-sent text has its control characters escaped.
#include "commands/project.hpp"

#include "commands/project_common.hpp"
#include "utf8.hpp"

#include <zuvo/util/terminal_text.hpp>

#include <fmt/format.h>

#include <ostream>

namespace zuvo::client {

namespace asio = boost::asio;
using namespace protocol;
using connect::Connection;

namespace {

// Names are shortened before control characters are escaped, so the limit counts raw bytes and the
// cut cannot split an escape. A 40-byte ASCII name keeps 25 bytes and gains "...", 28 in all,
// which fits the 30-wide column. DIR comes last and unpadded, so a long path shifts no other
// column.
void print_table(const std::vector<Project>& projects, std::ostream& out) {
    out << pad_right("ID", 38) << ' ' << pad_right("NAME", 30) << " DIR\n";
    for (const auto& p : projects)
        out << pad_right(p.id.to_string(), 38) << ' '
            << pad_right(util::printable_line(shorten_bytes(p.name, 28, 25)), 30) << ' '
            << util::printable_line(p.working_dir) << '\n';
}

// Optional fields that are absent get no line at all, rather than an empty one.
void print_detail(const Project& p, std::ostream& out) {
    out << "ID:      " << p.id.to_string() << '\n';
    out << "Name:    " << util::printable_line(p.name) << '\n';
    out << "Dir:     " << util::printable_line(p.working_dir) << '\n';
    if (p.description)
        out << "Desc:    " << util::printable_line(*p.description) << '\n';
    if (p.node_id)
        out << "Node:    " << p.node_id->to_string() << '\n';
    out << "Created: " << utc_text(p.created_at) << '\n';
    if (p.last_active)
        out << "Active:  " << utc_text(*p.last_active) << '\n';
}

// Serves both `ls` and `get`: it fetches the whole list either way, and `wanted` decides whether
// the table or one project is printed.
asio::awaitable<BodyResult> run_list(const std::optional<Uuid>& wanted, Connection& c,
                                     Console& console) {
    const ClientMessage request{request::ListProjects{}};
    const auto list = any_of<msg::ProjectList>();
    auto reply = co_await request_reply(c, request, console, list);
    if (!reply)
        co_return reply.error();
    // The get cannot miss: `list` accepts only ProjectList, and request_reply has already turned
    // Error and Redirect into failures.
    const auto& projects = protocol::get<msg::ProjectList>(*reply).projects;
    if (!wanted) {
        if (projects.empty())
            console.out << "No projects.\n";
        else
            print_table(projects, console.out);
        co_return 0;
    }
    for (const auto& p : projects)
        if (p.id == *wanted) {
            print_detail(p, console.out);
            co_return 0;
        }
    // An id that is not in the list is a failure, not an empty result, and nothing has been
    // printed by then.
    co_return util::Error::msg(fmt::format("project {} not found", wanted->to_string()));
}

asio::awaitable<BodyResult> run_new(const project_action::New& a, Connection& c,
                                    Console& console) {
    // The directory is resolved here, against this process's working directory, before it is sent.
    const ClientMessage request{request::CreateProject{
        .name = a.name,
        .description = a.description,
        .working_dir = resolve_dir_to_absolute(a.dir),
        .node_id = a.node,
    }};
    // The new project has no id yet: the reply is ours when it carries the name we sent.
    auto ours = [&](const ServerMessage& m) {
        // A ProjectCreated with another name is not taken, and the wait goes on.
        return reply_is<msg::ProjectCreated>(
            m, [&](const msg::ProjectCreated& r) { return r.project.name == a.name; });
    };
    // `request` and `ours` are passed by reference and used while this coroutine is suspended, so
    // both must stay named locals that outlive the wait.
    auto reply = co_await request_reply(c, request, console, ours);
    if (!reply)
        co_return reply.error();
    const Project& p = protocol::get<msg::ProjectCreated>(*reply).project;
    console.out << "Project created: " << p.id.to_string() << '\n';
    console.out << "  Name: " << util::printable_line(p.name) << '\n';
    console.out << "  Dir:  " << util::printable_line(p.working_dir) << '\n';
    if (p.description)
        console.out << "  Desc: " << util::printable_line(*p.description) << '\n';
    co_return 0;
}

// Options that were not given are sent as absent values, so only the given ones carry a new value.
asio::awaitable<BodyResult> run_update(const project_action::Update& a, Connection& c,
                                       Console& console) {
    // The directory is resolved only when one was given; an absent one must stay nullopt, or the
    // request would carry a path nobody asked for.
    const ClientMessage request{request::UpdateProject{
        .project_id = a.project_id,
        .name = a.name,
        .description = a.description,
        .working_dir = a.dir ? std::optional(resolve_dir_to_absolute(*a.dir)) : std::nullopt,
        .node_id = a.node,
    }};
    // The id is known here, so it picks out the reply, and a changed name does not matter.
    auto ours = [&](const ServerMessage& m) {
        return reply_is<msg::ProjectUpdated>(
            m, [&](const msg::ProjectUpdated& r) { return r.project.id == a.project_id; });
    };
    auto reply = co_await request_reply(c, request, console, ours);
    if (!reply)
        co_return reply.error();
    // The printed values come from the reply, not from the options, so fields left out of the
    // command show what the daemon holds.
    const Project& p = protocol::get<msg::ProjectUpdated>(*reply).project;
    console.out << "Project " << p.id.to_string() << " updated.\n";
    console.out << "  Name: " << util::printable_line(p.name) << '\n';
    console.out << "  Dir:  " << util::printable_line(p.working_dir) << '\n';
    co_return 0;
}

// Sends the deletion at once, without asking, and reports success only after a ProjectDeleted with
// the same id has arrived.
asio::awaitable<BodyResult> run_rm(const project_action::Rm& a, Connection& c, Console& console) {
    const ClientMessage request{request::DeleteProject{a.project_id}};
    auto ours = [&](const ServerMessage& m) {
        return reply_is<msg::ProjectDeleted>(
            m, [&](const msg::ProjectDeleted& r) { return r.project_id == a.project_id; });
    };
    auto reply = co_await request_reply(c, request, console, ours);
    if (!reply)
        co_return reply.error();
    console.out << "Project " << protocol::get<msg::ProjectDeleted>(*reply).project_id.to_string()
                << " deleted.\n";
    co_return 0;
}

} // namespace

// Hands the action to its body. The parameters are references held across suspension, so the
// caller keeps all three alive until the result is there.
asio::awaitable<BodyResult> run_project_command(const ProjectAction& action, Connection& c,
                                                Console& console) {
    // An empty optional asks run_list for every project. It is a named local because run_list
    // keeps a reference to it while waiting.
    if (std::holds_alternative<project_action::Ls>(action)) {
        const std::optional<Uuid> all;
        co_return co_await run_list(all, c, console);
    }
    if (auto* g = std::get_if<project_action::Get>(&action)) {
        const std::optional<Uuid> one = g->project_id;
        co_return co_await run_list(one, c, console);
    }
    if (auto* n = std::get_if<project_action::New>(&action))
        co_return co_await run_new(*n, c, console);
    if (auto* u = std::get_if<project_action::Update>(&action))
        co_return co_await run_update(*u, c, console);
    // Rm is what remains after the tests above. An alternative added to ProjectAction needs its
    // own branch before this line, or std::get throws std::bad_variant_access.
    co_return co_await run_rm(std::get<project_action::Rm>(action), c, console);
}

} // namespace zuvo::client
