// The test build of zuvo-app: the real shell, drivable by WebKitWebDriver when started with
// --automation, plus plug-in operations that tests use to push events through the real sink, to
// answer the page's dialogs without a display and to keep daemon scans on loopback. With
// ZUVO_TEST_LOCAL_DAEMON_DIR set, the local daemon's places lie in that folder.
#include "commands/discovery_commands.hpp"
#include "local/local_daemon.hpp"
#include "shell/app.hpp"

#include <zuvo/util/release_key.hpp>

#include <boost/json.hpp>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace zuvo::app;

// "plugin:test|emit" {event, count, size}: emits `count` events {i, data} from a thread of its
// own, waiting for the sink before each as a socket reader does; answers once all are queued.
void add_test_plugins(Plugins& plugins, EventSink& sink) {
    plugins.add("plugin:test|emit", [&sink](boost::json::value args, CommandInvoker::Reply reply) {
        const auto* o = args.if_object();
        const auto* event = o ? o->if_contains("event") : nullptr;
        if (!event || !event->is_string())
            return reply(CommandReply::failure("emit needs an event name"));
        const auto count = o->contains("count") ? o->at("count").to_number<std::int64_t>() : 1;
        const auto size = o->contains("size") ? o->at("size").to_number<std::int64_t>() : 0;
        std::thread([&sink, name = std::string(event->get_string()), count, size,
                     reply = std::move(reply)] {
            const boost::json::string data(static_cast<std::size_t>(size), 'x');
            for (std::int64_t i = 0; i < count; ++i) {
                sink.wait_ready();
                sink.emit(name, boost::json::object{{"i", i}, {"data", data}});
            }
            reply(CommandReply::success(boost::json::object{{"emitted", count}}));
        }).detach();
    });
}

// The page's dialogs, answered from a queue the test fills ("plugin:test|answer_dialogs"
// {answers: [...]}; null cancels) and recorded ("plugin:test|dialogs_shown"). With no answer
// queued a dialog is cancelled.
struct Dialogs {
    std::mutex mu;
    std::deque<boost::json::value> answers;
    boost::json::array shown;
};

Dialogs& dialogs() {
    static Dialogs d;
    return d;
}

void show_test_dialog(DialogRequest request, DialogAnswer answer) {
    static const char* const kinds[] = {"message", "open", "save", "question"};
    boost::json::value reply = nullptr;
    {
        auto& d = dialogs();
        std::lock_guard lock(d.mu);
        d.shown.push_back(boost::json::object{
            {"kind", kinds[static_cast<int>(request.kind)]},
            {"title", request.title},
            {"message", request.message},
            {"defaultPath", request.default_path ? boost::json::value(*request.default_path)
                                                 : boost::json::value(nullptr)},
            {"choices", [&] {
                 boost::json::array out;
                 for (const auto& c : request.choices)
                     out.emplace_back(c.first);
                 return out;
             }()}});
        if (!d.answers.empty()) {
            reply = std::move(d.answers.front());
            d.answers.pop_front();
        }
    }
    answer(std::move(reply));
}

void add_dialog_test_plugins(Plugins& plugins) {
    plugins.add(
        "plugin:test|answer_dialogs", [](boost::json::value args, CommandInvoker::Reply reply) {
            const auto* o = args.if_object();
            const auto* list = o ? o->if_contains("answers") : nullptr;
            if (!list || !list->is_array())
                return reply(CommandReply::failure("answer_dialogs needs a list of answers"));
            auto& d = dialogs();
            std::lock_guard lock(d.mu);
            for (const auto& a : list->get_array())
                d.answers.push_back(a);
            reply(CommandReply::success(nullptr));
        });
    plugins.add("plugin:test|dialogs_shown", [](boost::json::value, CommandInvoker::Reply reply) {
        auto& d = dialogs();
        std::lock_guard lock(d.mu);
        reply(CommandReply::success(d.shown));
    });
}

} // namespace

// "plugin:test|discovery_sources" {sources: {"<source>": ["host:port", ...]}}: from then on
// "scan_for_daemons" probes only these addresses, each under its source; the other sources
// find nothing.
void add_discovery_test_plugins(Plugins& plugins) {
    plugins.add("plugin:test|discovery_sources", [](boost::json::value args,
                                                    CommandInvoker::Reply reply) {
        const auto* o = args.if_object();
        const auto* given = o ? o->if_contains("sources") : nullptr;
        if (!given || !given->is_object())
            return reply(CommandReply::failure("discovery_sources needs {sources: {...}}"));
        std::map<std::string, std::vector<std::string>> lists;
        for (const auto& [source, list] : given->get_object()) {
            auto& out = lists[std::string(source)];
            if (list.is_array())
                for (const auto& a : list.get_array())
                    if (a.is_string())
                        out.emplace_back(a.get_string());
        }
        commands::set_discovery_sources([lists] {
            auto scan = [&lists](const char* source) -> discovery::Scan {
                auto it = lists.find(source);
                std::vector<std::string> addresses =
                    it == lists.end() ? std::vector<std::string>{} : it->second;
                return [addresses, source = std::string(source)]()
                           -> boost::asio::awaitable<discovery::SourceResult> {
                    discovery::SourceResult r;
                    auto list = addresses;
                    auto tag = source;
                    r.nodes = co_await discovery::scan_addresses(std::move(list), std::move(tag));
                    co_return r;
                };
            };
            discovery::Scans s;
            s.tailscale = scan(discovery::source_tailscale);
            s.lan = scan(discovery::source_lan);
            s.localhost = scan(discovery::source_localhost);
            s.docker = scan(discovery::source_docker);
            s.subnet = scan(discovery::source_subnet);
            return s;
        });
        reply(CommandReply::success(nullptr));
    });
}

// ZUVO_TEST_LOCAL_DAEMON_DIR=<folder>: the local daemon's executable, service unit, root
// configuration and process list are "zuvod", "zuvod.service", "config.toml" and "proc" in that
// folder, so that a test installs and controls a daemon of fakes (the programs it runs come from
// PATH) without touching the machine.
// ZUVO_TEST_SYSTEM_BIN=<folder>: pkexec, sudo, systemctl and every program a step run as root
// runs are looked up there only, in place of the system's folders, so that the test's fakes run
// and the machine's programs never do.
// ZUVO_TEST_DAEMON_DIR_UNWRITABLE=1: that folder counts as not this user's, as /usr/local/bin is
// for an ordinary user (tests run as root), so that updates write it through the elevation fake.
void use_test_local_daemon_places() {
    LocalDaemonPlaces places;
    if (const char* bin = std::getenv("ZUVO_TEST_SYSTEM_BIN"); bin && *bin)
        places.system_bin = {std::filesystem::path(bin)};
    // ZUVO_TEST_ROOT_STAGING=<folder>: where the steps run as root make their private folders.
    if (const char* staging = std::getenv("ZUVO_TEST_ROOT_STAGING"); staging && *staging)
        places.root_staging = staging;
    const char* dir = std::getenv("ZUVO_TEST_LOCAL_DAEMON_DIR");
    if (!dir || !*dir) {
        set_local_daemon_places_for_tests(std::move(places));
        return;
    }
    const std::filesystem::path d = dir;
    places.daemon = d / "zuvod";
    places.unit = d / "zuvod.service";
    places.root_config = d / "config.toml";
    places.proc = d / "proc";
    places.start_limit = std::chrono::milliseconds(3000);
    places.poll = std::chrono::milliseconds(50);
    if (const char* v = std::getenv("ZUVO_TEST_DAEMON_DIR_UNWRITABLE");
        v && std::strcmp(v, "1") == 0)
        places.unwritable = {d};
    set_local_daemon_places_for_tests(std::move(places));
}

int main(int argc, char** argv) {
    use_test_local_daemon_places();
    // ZUVO_TEST_RELEASE_PUBLIC_KEY=<base64>: the release key this run pins, made by the test.
    if (const char* key = std::getenv("ZUVO_TEST_RELEASE_PUBLIC_KEY"); key && *key)
        zuvo::util::set_release_public_key_for_tests(std::string(key));
    shell::RunOptions options;
    // The driver passes --automation; it is not an argument of the app itself.
    int out = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--automation") == 0)
            options.automation = true;
        else
            argv[out++] = argv[i];
    }
    argv[out] = nullptr;
    // ZUVO_TEST_WEBGL=1: WebGL for the page without a GPU (the terminal benchmark's WebGL runs).
    if (const char* v = std::getenv("ZUVO_TEST_WEBGL"); v && std::strcmp(v, "1") == 0)
        options.webgl_without_gpu = true;
    options.add_plugins = [](Plugins& plugins, EventSink& sink) {
        add_test_plugins(plugins, sink);
        add_dialog_test_plugins(plugins);
        add_discovery_test_plugins(plugins);
    };
    options.show_dialog = show_test_dialog;
    return shell::run(out, argv, options);
}
