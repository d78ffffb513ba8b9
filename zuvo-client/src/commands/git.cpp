// The git commands: one request each and the reply about the same project (for a diff, the
// same path and side; for an action, the same action). Status lines escape daemon-sent text;
// a patch is printed exactly as received.
#include "commands/git.hpp"

#include "commands/project_common.hpp"

#include <zuvo/util/terminal_text.hpp>

#include <fmt/format.h>

#include <ostream>

namespace zuvo::client {

namespace asio = boost::asio;
using namespace protocol;
using connect::Connection;

namespace {

// Writes nothing for an empty list, so the title and the blank line before it appear only when a
// group has entries. An entry with an old path prints both names: status X, old path a.txt and
// path b.txt give "  X a.txt -> b.txt". Status and paths are escaped one by one because they come
// from the daemon.
void print_changes(std::string_view title, const std::vector<GitChange>& changes,
                   std::ostream& out) {
    if (changes.empty())
        return;
    out << '\n' << title << '\n';
    for (const auto& ch : changes) {
        out << "  " << util::printable_line(ch.status) << ' ';
        if (ch.old_path)
            out << util::printable_line(*ch.old_path) << " -> ";
        out << util::printable_line(ch.path) << '\n';
    }
}

// The checks run from most to least general: no repository ends the output at once, then comes the
// branch line, then either the clean message or the groups of changes. When no branch was sent,
// the branch line is left out and the rest still prints.
void print_status(const msg::GitStatusResult& s, std::ostream& out) {
    if (!s.is_repo) {
        out << "Not a git repository.\n";
        return;
    }
    if (s.branch) {
        // The ahead and behind counts are shown only with an upstream. Branch main with upstream
        // origin/main, 2 ahead and 1 behind prints "On branch main (upstream: origin/main, +2
        // -1)".
        if (s.upstream)
            out << fmt::format("On branch {} (upstream: {}, +{} -{})\n",
                               util::printable_line(*s.branch), util::printable_line(*s.upstream),
                               s.ahead, s.behind);
        else
            out << "On branch " << util::printable_line(*s.branch) << " (no upstream)\n";
    }
    // All three lists must be empty; a tree with nothing but untracked files is not reported as
    // clean.
    if (s.staged.empty() && s.unstaged.empty() && s.untracked.empty()) {
        out << "Nothing to commit, working tree clean.\n";
        return;
    }
    print_changes("Staged changes:", s.staged, out);
    print_changes("Unstaged changes:", s.unstaged, out);
    // Untracked entries are bare paths without a status of their own, so they are printed here
    // with a fixed "?" instead of going through print_changes.
    if (!s.untracked.empty()) {
        out << "\nUntracked files:\n";
        for (const auto& p : s.untracked)
            out << "  ? " << util::printable_line(p) << '\n';
    }
}

// Comparing the project id keeps a reply of the right type about another project from being taken
// as the answer to this request.
template <class T> bool for_project(const ServerMessage& m, const Uuid& project) {
    return reply_is<T>(m, [&](const T& r) { return r.project_id == project; });
}

// The failure of a `git_error` or `git_action_error` reply; none for any other message.
std::optional<util::Error> git_failure(const ServerMessage& m) {
    // Stays null for a message of any other type, which the callers take as leave to read the
    // success result.
    const std::string* message = nullptr;
    if (auto* e = protocol::get_if<msg::GitError>(&m))
        message = &e->message;
    else if (auto* a = protocol::get_if<msg::GitActionError>(&m))
        message = &a->message;
    if (!message)
        return std::nullopt;
    return util::Error::msg(fmt::format("git error: {}", *message));
}

// The parameters are references and a coroutine does not copy what they refer to, so action,
// connection and console must outlive the await. The same holds for the other coroutines here.
asio::awaitable<BodyResult> run_status(const git_action::Status& a, Connection& c,
                                       Console& console) {
    const ClientMessage request{request::GitStatus{a.project_id}};
    auto accept = [&](const ServerMessage& m) {
        // The error type has to be accepted beside the result, or a refused request would not
        // count as answered.
        return for_project<msg::GitStatusResult>(m, a.project_id) ||
               for_project<msg::GitError>(m, a.project_id);
    };
    auto reply = co_await request_reply(c, request, console, accept);
    if (!reply)
        co_return reply.error();
    if (auto failed = git_failure(*reply))
        co_return std::move(*failed);
    // The accept filter admits a status result or a git error, and the error has returned above,
    // so the get matches the type held.
    print_status(protocol::get<msg::GitStatusResult>(*reply), console.out);
    co_return 0;
}

asio::awaitable<BodyResult> run_diff(const git_action::Diff& a, Connection& c, Console& console) {
    const ClientMessage request{request::GitDiff{a.project_id, a.path, a.cached}};
    auto accept = [&](const ServerMessage& m) {
        // Project, side and path must all match: a diff of the staged side does not answer a
        // request for the unstaged side of the same file. A git error is matched by project alone.
        return reply_is<msg::GitDiffResult>(m,
                                            [&](const msg::GitDiffResult& r) {
                                                return r.project_id == a.project_id &&
                                                       r.staged == a.cached &&
                                                       same_project_path(r.path, a.path);
                                            }) ||
               for_project<msg::GitError>(m, a.project_id);
    };
    auto reply = co_await request_reply(c, request, console, accept);
    if (!reply)
        co_return reply.error();
    if (auto failed = git_failure(*reply))
        co_return std::move(*failed);
    const auto& patch = protocol::get<msg::GitDiffResult>(*reply).patch;
    // An empty patch is a success and gets a line of its own, so that the user sees an answer. A
    // patch that is not empty gets no added line break.
    if (patch.empty())
        console.out << "(no diff)\n";
    else
        console.out << patch;
    co_return 0;
}

// stage, unstage, commit, pull and push: the result or error of the same action; stage and
// unstage report on standard error.
asio::awaitable<BodyResult> run_action(const ClientMessage& request, const Uuid& project,
                                       GitAction action, Connection& c, Console& console) {
    // Generic because the result and the action error are separate types that both carry a project
    // id and an action.
    auto same = [&](const auto& r) { return r.project_id == project && r.action == action; };
    auto accept = [&](const ServerMessage& m) {
        // The general git error is matched by project only, while the two action replies must also
        // name the action that was requested.
        return reply_is<msg::GitActionResult>(m, same) ||
               reply_is<msg::GitActionError>(m, same) || for_project<msg::GitError>(m, project);
    };
    auto reply = co_await request_reply(c, request, console, accept);
    if (!reply)
        co_return reply.error();
    if (auto failed = git_failure(*reply))
        co_return std::move(*failed);
    const bool to_err = action == GitAction::stage || action == GitAction::unstage;
    (to_err ? console.err : console.out)
        << util::printable(protocol::get<msg::GitActionResult>(*reply).message) << '\n';
    co_return 0;
}

} // namespace

// Status and diff have result types of their own and are finished first. The other five differ
// only in the request they send, so they fill in three variables and share run_action.
asio::awaitable<BodyResult> run_git_command(const GitOpsAction& action, Connection& c,
                                            Console& console) {
    if (auto* s = std::get_if<git_action::Status>(&action))
        co_return co_await run_status(*s, c, console);
    if (auto* d = std::get_if<git_action::Diff>(&action))
        co_return co_await run_diff(*d, c, console);

    // Optional because the message is built in whichever branch matches. It lives in this
    // coroutine's frame, so the reference given to run_action stays valid during the await.
    std::optional<ClientMessage> request;
    Uuid project;
    // Each branch sets this to agree with its request. A mismatch would make run_action pass over
    // the reply, since it compares the action.
    GitAction kind = GitAction::commit;
    if (auto* st = std::get_if<git_action::Stage>(&action)) {
        request.emplace(request::GitStage{st->project_id, st->paths});
        project = st->project_id;
        kind = GitAction::stage;
    } else if (auto* un = std::get_if<git_action::Unstage>(&action)) {
        request.emplace(request::GitUnstage{un->project_id, un->paths});
        project = un->project_id;
        kind = GitAction::unstage;
    } else if (auto* cm = std::get_if<git_action::Commit>(&action)) {
        request.emplace(request::GitCommit{cm->project_id, cm->message});
        project = cm->project_id;
        kind = GitAction::commit;
    } else if (auto* pl = std::get_if<git_action::Pull>(&action)) {
        request.emplace(request::GitPull{pl->project_id});
        project = pl->project_id;
        kind = GitAction::pull;
    } else {
        // The last case uses get rather than get_if: an alternative added to the variant without a
        // branch here would throw std::bad_variant_access instead of being sent as a push.
        const auto& ps = std::get<git_action::Push>(action);
        request.emplace(request::GitPush{ps.project_id});
        project = ps.project_id;
        kind = GitAction::push;
    }
    co_return co_await run_action(*request, project, kind, c, console);
}

} // namespace zuvo::client
