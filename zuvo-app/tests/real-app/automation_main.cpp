// The test build of zuvo-app: the real shell, drivable by WebKitWebDriver when started with
// --automation, plus one plug-in operation that tests use to push events through the real sink.
#include "shell/app.hpp"

#include <boost/json.hpp>

#include <cstring>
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

} // namespace

int main(int argc, char** argv) {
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
    options.add_plugins = add_test_plugins;
    return shell::run(out, argv, options);
}
